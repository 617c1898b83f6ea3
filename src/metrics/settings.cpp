/*
 * Implements Pattern, an RE2 expression compiled on first match and shared between copies through
 * one Compiled block. It also implements the device filter, the table of known collectors and the
 * default Settings built from that table. Construction and copying run at start-up; matches runs
 * during scrapes, and a once_flag makes concurrent first calls compile the expression only once.
 * Settings::defaults enables, in table order, each collector marked both on by default and built.
 */
#include "metrics/settings.h"

#include <re2/re2.h>

#include <algorithm>
#include <mutex>

namespace hm::metrics {

// The flag and the expression sit together behind the shared pointer, so every copy of a Pattern
// sees one compilation, whichever copy triggers it.
struct Pattern::Compiled {
    std::once_flag once;
    std::unique_ptr<re2::RE2> re;
};

// Made and copied at start-up only: with the cold code, out of the stretch
// an idle service keeps resident (see CMakeLists.txt).
[[gnu::cold]] Pattern::Pattern(std::string text)
    : text_(std::move(text)), compiled_(std::make_shared<Compiled>()) {}
[[gnu::cold]] Pattern Pattern::whole(std::string_view text) {
    // The non-capturing group keeps an alternation whole before anchoring: "a|b" becomes
    // "^(?:a|b)$", whereas "^a|b$" would match any text starting with a or ending with b.
    return Pattern("^(?:" + std::string(text) + ")$");
}
[[gnu::cold]] Pattern::Pattern(const Pattern&) = default;
[[gnu::cold]] Pattern::Pattern(Pattern&&) noexcept = default;
[[gnu::cold]] Pattern& Pattern::operator=(const Pattern&) = default;
[[gnu::cold]] Pattern& Pattern::operator=(Pattern&&) noexcept = default;
[[gnu::cold]] Pattern::~Pattern() = default;

// Compiles a throwaway expression with RE2's logging off, only to report RE2's error text; nothing
// is kept for matches.
std::string Pattern::check(const std::string& text) {
    re2::RE2::Options options;
    options.set_log_errors(false);
    const re2::RE2 re(text, options);
    return re.ok() ? std::string() : re.error();
}

bool Pattern::matches(std::string_view s) const {
    // Callers arriving during the first compilation wait for it; re is assigned only here, so it
    // is set by the time the return line reads it.
    std::call_once(compiled_->once, [this] {
        re2::RE2::Options options;
        options.set_log_errors(false);
        compiled_->re = std::make_unique<re2::RE2>(text_, options);
    });
    // A pattern that does not compile was refused at start-up; one that
    // got here anyway matches nothing.
    return compiled_->re->ok() && re2::RE2::PartialMatch(s, *compiled_->re);
}

// Include is tested first, so a device outside include is ignored whatever exclude says; with
// neither pattern set, nothing is ignored. Include "^sd" ignores "nvme0n1".
bool DeviceFilter::ignored(std::string_view device) const {
    if (include && !include->matches(device)) return true;
    return exclude && exclude->matches(device);
}

[[gnu::cold]] const std::vector<CollectorName>& knownCollectors() {
    // In the order of the node exporter's help text, which is the order of
    // its names.
    static const std::vector<CollectorName> names = {
        {"arp", true, true},          {"bcache", true, true},
        {"bonding", true, true},      {"btrfs", true, true},
        {"buddyinfo", false, false},   {"cgroups", false, false},
        {"conntrack", true, true},    {"cpu", true, true},
        {"cpufreq", true, true},      {"diskstats", true, true},
        {"dmi", true, true},          {"drbd", false, false},
        {"drm", false, false},         {"edac", true, true},
        {"entropy", true, true},      {"ethtool", false, false},
        {"fibrechannel", true, true}, {"filefd", true, true},
        {"filesystem", true, true},    {"hwmon", true, true},
        {"infiniband", true, true},   {"interrupts", false, false},
        {"ipvs", true, true},         {"ksmd", false, false},
        {"lnstat", false, false},      {"loadavg", true, true},
        {"logind", false, false},      {"mdadm", true, true},
        {"meminfo", true, true},       {"meminfo_numa", false, false},
        {"mountstats", false, false},  {"netclass", true, true},
        {"netdev", true, true},        {"netstat", true, true},
        {"network_route", false, false}, {"nfs", true, true},
        {"nfsd", true, true},         {"ntp", false, false},
        {"nvme", true, true},         {"os", true, true},
        {"perf", false, false},        {"powersupplyclass", true, true},
        {"pressure", true, true},     {"processes", false, false},
        {"qdisc", false, false},       {"rapl", true, true},
        {"runit", false, false},       {"schedstat", true, true},
        {"selinux", true, true},      {"slabinfo", false, false},
        {"sockstat", true, true},     
        {"softnet", true, true},      {"stat", true, true},
        {"supervisord", false, false}, {"sysctl", false, false},
        {"systemd", true, true},      {"tapestats", true, true},
        {"tcpstat", false, false},     {"textfile", true, true},
        {"thermal_zone", true, true},  {"time", true, true},
        {"timex", true, true},        {"udp_queues", true, true},
        {"uname", true, true},         {"vmstat", true, true},
        {"wifi", false, false},        {"xfs", true, true},
        {"zfs", true, true},          {"zoneinfo", false, false},
    };
    return names;
}

[[gnu::cold]] Settings::Settings() = default;

[[gnu::cold]] const Settings& Settings::defaults() {
    static const Settings settings = [] {
        Settings s;
        for (const auto& c : knownCollectors()) {
            // Names are appended in table order, which is the order enabled keeps.
            if (c.onByDefault && c.built) s.enabled.emplace_back(c.name);
        }
        return s;
    }();
    return settings;
}

bool Settings::runs(std::string_view collector) const {
    // A linear search with exact comparison, so a name missing from enabled, or spelled
    // differently, never runs.
    return std::find(enabled.begin(), enabled.end(), collector) != enabled.end();
}

}  // namespace hm::metrics
