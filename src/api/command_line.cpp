/*
 * Turns the process arguments into a CommandLine and renders the help text, both from one table of
 * flags plus the collector list from metrics::knownCollectors(). Parsing runs in passes: the first
 * reads each argument into a map of raw values per flag and a map of explicit collector switches,
 * refusing unknown or repeated flags. The second checks every value in table order. The last
 * copies the values into the CommandLine's fields and collector settings, resolving deprecated
 * spellings, device filters and which collectors run. --help and --version end parsing at once,
 * and --hash-password skips the checks and the copying.
 */
#include "api/command_line.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <variant>

#include "http/listen_address.h"
#include "api/routes.h"
#include "http/path.h"
#include "log/log.h"

namespace hm::api {
namespace {

// Decides how helpText shows a flag and which check the second pass applies; text and repeated
// values are never checked, and only onOff flags accept the "no-" prefix.
enum class Kind {
    onOff,    // --flag / --no-flag
    text,     // --flag=VALUE
    pattern,  // a Go (RE2) regular expression
    number,   // a whole number
    duration, // a Go duration text ("5s", "1m30s")
    path,     // a directory or file that must exist
    repeated, // --flag=VALUE, any number of times
    // For a choice, fallback holds the default, then '|' and the allowed words:
    // "info|debug|info|warn|error" means default info, allowed debug, info, warn or error.
    choice,   // one of the words after '|' in the default's place
};

// One row of the table; a row whose help is nullptr is accepted on the command line but left out
// of helpText.
struct Flag {
    const char* name;
    Kind kind;
    // For a filesystem exclusion flag, this is also the value used when neither spelling of the
    // flag is given.
    const char* fallback;  // the default, as the help text shows it
    const char* help;
};

// Every flag of the node exporter 1.5 (Debian's build) but the collector
// switches, which come from metrics::knownCollectors(), in its help order;
// then the hidden ones it still takes (deprecated spellings).
const Flag kFlags[] = {
    {"collector.arp.device-include", Kind::pattern, "", "Regexp of arp devices to include (mutually exclusive to device-exclude)."},
    {"collector.arp.device-exclude", Kind::pattern, "", "Regexp of arp devices to exclude (mutually exclusive to device-include)."},
    {"collector.bcache.priorityStats", Kind::onOff, "false", "Expose expensive priority stats."},
    {"collector.cpu.guest", Kind::onOff, "true", "Enables metric node_cpu_guest_seconds_total"},
    {"collector.cpu.info", Kind::onOff, "false", "Enables metric cpu_info"},
    {"collector.cpu.info.flags-include", Kind::pattern, "", "Filter the `flags` field in cpuInfo with a value that must be a regular expression"},
    {"collector.cpu.info.bugs-include", Kind::pattern, "", "Filter the `bugs` field in cpuInfo with a value that must be a regular expression"},
    {"collector.diskstats.device-exclude", Kind::pattern, metrics::kDiskstatsDeviceExclude, "Regexp of diskstats devices to exclude (mutually exclusive to device-include)."},
    {"collector.diskstats.device-include", Kind::pattern, "", "Regexp of diskstats devices to include (mutually exclusive to device-exclude)."},
    {"collector.ethtool.device-include", Kind::pattern, "", "Regexp of ethtool devices to include (mutually exclusive to device-exclude)."},
    {"collector.ethtool.device-exclude", Kind::pattern, "", "Regexp of ethtool devices to exclude (mutually exclusive to device-include)."},
    {"collector.ethtool.metrics-include", Kind::pattern, ".*", "Regexp of ethtool stats to include."},
    {"collector.filesystem.mount-points-exclude", Kind::pattern, metrics::kMountPointsExclude, "Regexp of mount points to exclude for filesystem collector."},
    {"collector.filesystem.fs-types-exclude", Kind::pattern, metrics::kFsTypesExclude, "Regexp of filesystem types to exclude for filesystem collector."},
    {"collector.ipvs.backend-labels", Kind::text, "local_address,local_port,remote_address,remote_port,proto,local_mark", "Comma separated list for IPVS backend stats labels."},
    {"collector.netclass.ignored-devices", Kind::pattern, "^$", "Regexp of net devices to ignore for netclass collector."},
    {"collector.netclass.ignore-invalid-speed", Kind::onOff, "false", "Ignore devices where the speed is invalid. This will be the default behavior in 2.x."},
    {"collector.netclass.netlink", Kind::onOff, "false", "Use netlink to gather stats instead of /proc/net/dev."},
    {"collector.netclass_rtnl.with-stats", Kind::onOff, "false", "Expose the statistics for each network device, replacing netdev collector."},
    {"collector.netdev.device-include", Kind::pattern, "", "Regexp of net devices to include (mutually exclusive to device-exclude)."},
    {"collector.netdev.device-exclude", Kind::pattern, metrics::kNetdevDeviceExclude, "Regexp of net devices to exclude (mutually exclusive to device-include)."},
    {"collector.netdev.address-info", Kind::onOff, "false", "Collect address-info for every device"},
    {"collector.netdev.enable-detailed-metrics", Kind::onOff, "false", "Use (incompatible) metric names that provide more detailed stats on Linux"},
    {"collector.netdev.netlink", Kind::onOff, "true", "Use netlink to gather stats instead of /proc/net/dev."},
    {"collector.netstat.fields", Kind::pattern, metrics::kNetstatFields, "Regexp of fields to return for netstat collector."},
    {"collector.ntp.server", Kind::text, "127.0.0.1", "NTP server to use for ntp collector"},
    {"collector.ntp.server-port", Kind::number, "123", "UDP port number to connect to on NTP server"},
    {"collector.ntp.protocol-version", Kind::number, "4", "NTP protocol version"},
    {"collector.ntp.server-is-local", Kind::onOff, "false", "Certify that collector.ntp.server address is not a public ntp server"},
    {"collector.ntp.ip-ttl", Kind::number, "1", "IP TTL to use while sending NTP query"},
    {"collector.ntp.max-distance", Kind::duration, "3.46608s", "Max accumulated distance to the root"},
    {"collector.ntp.local-offset-tolerance", Kind::duration, "1ms", "Offset between local clock and local ntpd time to tolerate"},
    {"path.procfs", Kind::path, "/proc", "procfs mountpoint."},
    {"path.sysfs", Kind::path, "/sys", "sysfs mountpoint."},
    {"path.rootfs", Kind::path, "/", "rootfs mountpoint."},
    {"path.udev.data", Kind::text, "/run/udev/data", "udev data path."},
    {"collector.perf.cpus", Kind::text, "", "List of CPUs from which perf metrics should be collected"},
    {"collector.perf.tracepoint", Kind::repeated, "", "perf tracepoint that should be collected"},
    {"collector.powersupply.ignored-supplies", Kind::pattern, "^$", "Regexp of power supplies to ignore for powersupplyclass collector."},
    {"collector.qdisc.fixtures", Kind::text, "", "test fixtures to use for qdisc collector end-to-end testing"},
    {"collector.qdisk.device-include", Kind::pattern, "", "Regexp of qdisk devices to include (mutually exclusive to device-exclude)."},
    {"collector.qdisk.device-exclude", Kind::pattern, "", "Regexp of qdisk devices to exclude (mutually exclusive to device-include)."},
    {"collector.rapl.enable-zone-label", Kind::onOff, "false", "Enables service unit metric unit_start_time_seconds"},
    {"collector.runit.servicedir", Kind::text, "/etc/service", "Path to runit service directory."},
    {"collector.stat.softirq", Kind::onOff, "false", "Export softirq calls per vector"},
    {"collector.supervisord.url", Kind::text, "http://localhost:9001/RPC2", "XML RPC endpoint."},
    {"collector.sysctl.include", Kind::repeated, "", "Select sysctl metrics to include"},
    {"collector.sysctl.include-info", Kind::repeated, "", "Select sysctl metrics to include as info metrics"},
    {"collector.systemd.unit-include", Kind::pattern, ".+", "Regexp of systemd units to include. Units must both match include and not match exclude to be included."},
    {"collector.systemd.unit-exclude", Kind::pattern, metrics::kSystemdUnitExclude, "Regexp of systemd units to exclude. Units must both match include and not match exclude to be included."},
    {"collector.systemd.enable-task-metrics", Kind::onOff, "false", "Enables service unit tasks metrics unit_tasks_current and unit_tasks_max"},
    {"collector.systemd.enable-restarts-metrics", Kind::onOff, "false", "Enables service unit metric service_restart_total"},
    {"collector.systemd.enable-start-time-metrics", Kind::onOff, "false", "Enables service unit metric unit_start_time_seconds"},
    {"collector.tapestats.ignored-devices", Kind::pattern, "^$", "Regexp of devices to ignore for tapestats."},
    {"collector.textfile.directory", Kind::text, metrics::kTextfileDirectory, "Directory to read text files with metrics from."},
    {"collector.vmstat.fields", Kind::pattern, metrics::kVmstatFields, "Regexp of fields to return for vmstat collector."},
    {"collector.wifi.fixtures", Kind::text, "", "test fixtures to use for wifi collector metrics"},
    {"web.telemetry-path", Kind::text, "/metrics", "Path under which to expose metrics."},
    {"web.disable-exporter-metrics", Kind::onOff, "false", "Exclude metrics about the exporter itself (promhttp_*, process_*, hostmon_*)."},
    {"web.max-requests", Kind::number, "40", "Maximum number of parallel scrape requests. Use 0 to disable."},
    {"collector.disable-defaults", Kind::onOff, "false", "Set all collectors to disabled by default."},
    {"runtime.gomaxprocs", Kind::number, "1", "Accepted for the node exporter's command lines; this service sizes its threads itself."},
    {"web.systemd-socket", Kind::onOff, "false", "Use systemd socket activation listeners instead of port listeners (Linux only)."},
    {"web.listen-address", Kind::repeated, "", "Addresses on which to expose metrics and web interface. Repeatable for multiple addresses. Default: HOST:PORT of the environment (0.0.0.0:9292)."},
    {"web.config.file", Kind::text, "", "Path to configuration file that can enable TLS or authentication (default: WEB_CONFIG of the environment)."},
    {"log.level", Kind::choice, "info|debug|info|warn|error", "Only log messages with the given severity or above. Accepted for the node exporter's command lines; the log keeps its own lines."},
    {"log.format", Kind::choice, "logfmt|logfmt|json", "Output format of log messages. Accepted for the node exporter's command lines; the log keeps its own lines."},
    // Hidden: the deprecated spellings the node exporter 1.5 still takes.
    {"collector.filesystem.ignored-mount-points", Kind::pattern, nullptr, nullptr},
    {"collector.filesystem.ignored-fs-types", Kind::pattern, nullptr, nullptr},
    {"collector.diskstats.ignored-devices", Kind::pattern, nullptr, nullptr},
    {"collector.filesystem.mount-timeout", Kind::duration, "5s", nullptr},
};

// Exact, linear match on the full name; collector switches are not in the table and never match
// here.
const Flag* findFlag(std::string_view name) {
    for (const Flag& f : kFlags) {
        if (name == f.name) return &f;
    }
    return nullptr;
}

// Takes the name without its "collector." prefix; nullptr if the collector is not known.
const metrics::CollectorName* findCollectorName(std::string_view name) {
    for (const auto& c : metrics::knownCollectors()) {
        if (name == c.name) return &c;
    }
    return nullptr;
}

// Wraps the text in single quotes for error messages, without escaping quotes inside it.
std::string quote(std::string_view s) {
    return "'" + std::string(s) + "'";
}

}  // namespace

// Built only from kFlags and knownCollectors(), so a new row or collector appears in the help
// without further change.
[[gnu::cold]] std::string helpText() {
    std::string out =
        "usage: hostmon [<flags>]\n"
        "\n"
        "Serves this host's live condition over HTTP: JSON under /api/, Prometheus\n"
        "metrics on the telemetry path (/metrics), a dashboard on /dashboard. It takes\n"
        "the node exporter's flags; without them, the environment's HOST (default\n"
        "0.0.0.0), PORT (default 9292) and WEB_CONFIG (a web configuration file: TLS,\n"
        "users, extra headers, a rate limit, origin and host rules) apply. The log goes\n"
        "to standard error.\n"
        "\n"
        "Flags:\n"
        "  -h, --help                     Show this help.\n"
        "      --version                  Show the version.\n"
        "      --hash-password            Read a password from standard input and print its bcrypt hash for the web configuration's basic_auth_users.\n";
    // Pads the flag so its help starts 31 columns in; "--web.max-requests=\"40\"" is 23 characters
    // and gets 2 spaces, and a flag of 25 or more characters puts its help on the next line, 37
    // spaces in.
    const auto line = [&out](std::string flag, const char* help) {
        out += "      " + flag;
        // The help after the flag, or on a line of its own under a long one.
        out += flag.size() < 25 ? std::string(25 - flag.size(), ' ') : "\n" + std::string(37, ' ');
        out += help;
        out += '\n';
    };
    for (const Flag& f : kFlags) {
        if (f.help == nullptr) continue;
        std::string flag = std::string("--") + f.name;
        switch (f.kind) {
            case Kind::onOff:
                // A switch that defaults to true is shown as "--[no-]name", since turning it off
                // is what matters; one that defaults to false is shown plain, though its "no-"
                // form is accepted too.
                flag = std::string(f.fallback) == "true" ? "--[no-]" + std::string(f.name) : flag;
                break;
            case Kind::choice: {
                std::string_view c = f.fallback;
                // Shows only the default, the text before the first '|': "logfmt|logfmt|json"
                // becomes "--log.format=logfmt".
                flag += "=" + std::string(c.substr(0, c.find('|')));
                break;
            }
            case Kind::repeated: flag += "=VALUE ..."; break;
            default:
                // Any other kind shows a non-empty default in double quotes
                // (--path.procfs="/proc"), or =VALUE when the default is empty.
                flag += *f.fallback != '\0' ? "=\"" + std::string(f.fallback) + "\"" : "=VALUE";
        }
        line(flag, f.help);
    }
    // Collector switches come after the table, in knownCollectors() order, with help built from
    // onByDefault and built.
    for (const auto& c : metrics::knownCollectors()) {
        std::string help = std::string("Enable the ") + c.name + " collector (default: " +
                           (c.onByDefault ? "enabled" : "disabled") + ")." +
                           (c.built ? "" : " Not in this build yet: enabling it is an error.");
        line(std::string("--collector.") + c.name, help.c_str());
    }
    return out;
}

// Returns nullopt with error filled in on the first fault; otherwise a CommandLine whose action
// tells the caller whether to serve, print help or version, or hash a password.
[[gnu::cold]] std::optional<CommandLine> parseCommandLine(int argc, const char* const* argv,
                                                          std::string& error) {
    CommandLine cl;
    // Keys are table names, or "collector.<name>" for a switch; values are raw text in argument
    // order, and a switch stores "true" or "false".
    std::map<std::string, std::vector<std::string>> given;  // flag -> values
    // Holds only switches named on the command line, keyed by bare collector name; its absence
    // means the default applies.
    std::map<std::string, bool> collectors;                 // explicit switches
    // Every fault message has the same shape; returning std::nullopt lets each caller write
    // "return fail(...)".
    const auto fail = [&error](const std::string& why) {
        error = "hostmon: error: " + why + ", try --help";
        return std::nullopt;
    };
    for (int i = 1; i < argc; i++) {
        const std::string_view arg = argv[i];
        // Returns before any later argument is read, so faults after these are never reported,
        // though a faulty argument before them still fails first.
        if (arg == "-h" || arg == "--help" || arg == "--help-long" || arg == "--help-man") {
            cl.action = CommandLine::Action::help;
            return cl;
        }
        if (arg == "--version") {
            cl.action = CommandLine::Action::version;
            return cl;
        }
        // Parsing goes on so later arguments must still be well formed, but the checks and the
        // copying are skipped.
        if (arg == "--hash-password") {
            cl.action = CommandLine::Action::hashPassword;
            continue;
        }
        // "-x…" is reported by its first two characters; a lone "-" or a bare word is
        // "unexpected".
        if (!arg.starts_with("--")) {
            if (arg.starts_with("-") && arg.size() > 1) {
                return fail("unknown short flag " + quote(arg.substr(0, 2)));
            }
            return fail("unexpected " + std::string(arg));
        }
        std::string_view name = arg.substr(2);
        std::optional<std::string> value;
        // Splits at the first '=' only; "--flag=" gives an empty value, which differs from no
        // value, since no value takes the next argument.
        if (const size_t eq = name.find('='); eq != std::string_view::npos) {
            value = std::string(name.substr(eq + 1));
            name = name.substr(0, eq);
        }
        bool negated = false;
        const Flag* flag = findFlag(name);
        const metrics::CollectorName* collector = nullptr;
        // A table entry wins over a collector of the same name; the 10 characters of "collector."
        // are stripped before the collector lookup.
        if (flag == nullptr && name.starts_with("collector.")) {
            collector = findCollectorName(name.substr(10));
        }
        // "no-" is tried only when the name matched nothing as given; a non-switch flag loses its
        // match, so "--no-web.telemetry-path" is unknown, and "--no-collector.cpu" strips 13
        // characters to reach "cpu".
        if (flag == nullptr && collector == nullptr && name.starts_with("no-")) {
            negated = true;
            flag = findFlag(name.substr(3));
            if (flag != nullptr && flag->kind != Kind::onOff) flag = nullptr;
            if (flag == nullptr && name.substr(3).starts_with("collector.")) {
                collector = findCollectorName(name.substr(13));
            }
        }
        if (flag == nullptr && collector == nullptr) {
            return fail("unknown long flag " + quote("--" + std::string(name)));
        }
        // Both spellings of a switch share one key, so "--collector.cpu --no-collector.cpu" is
        // refused as a repeat.
        const std::string key = collector != nullptr ? "collector." + std::string(collector->name)
                                                     : std::string(flag->name);
        // Every collector switch and onOff flag lands here and takes no value.
        if (collector != nullptr || flag->kind == Kind::onOff) {
            // A switch takes no value: "--collector.cpu=false" leaves a
            // word the command line does not take.
            if (value) return fail("unexpected " + *value);
            if (given.count(key) != 0) return fail("flag " + quote(key) + " cannot be repeated");
            // Stored as text so that on() reads switches the same way as everything else.
            given[key].push_back(negated ? "false" : "true");
            if (collector != nullptr) collectors[collector->name] = !negated;
            continue;
        }
        // The next argument is taken as the value whatever it looks like: "--web.config.file
        // --help" sets the file to "--help".
        if (!value) {
            if (i + 1 >= argc) return fail("expected argument for flag " + quote("--" + key));
            value = argv[++i];
        }
        // Only repeated flags may appear more than once; their values stay in order.
        if (flag->kind != Kind::repeated && given.count(key) != 0) {
            return fail("flag " + quote(key) + " cannot be repeated");
        }
        given[key].push_back(*value);
    }
    // For --hash-password, cl holds only the action, with no values checked or copied.
    if (cl.action == CommandLine::Action::hashPassword) return cl;

    // Each value checked, in the order of the table, so the first fault
    // named is the same whatever the order of the arguments.
    for (const Flag& f : kFlags) {
        // Flags not given are skipped, and collector switches, absent from the table, are never
        // checked here.
        const auto it = given.find(f.name);
        if (it == given.end()) continue;
        const std::string flagName = std::string("--") + f.name;
        for (const std::string& v : it->second) {
            switch (f.kind) {
                case Kind::pattern:
                    // check returns an empty text for a valid pattern and the reason otherwise.
                    if (const std::string why = metrics::Pattern::check(v); !why.empty()) {
                        return fail(flagName + ": not a regular expression: " + why);
                    }
                    break;
                case Kind::number: {
                    int n = 0;
                    // from_chars takes a leading '-' ("-1" passes) but refuses "+1", " 1", "12x"
                    // and values out of int range; an empty value is refused separately.
                    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
                    if (v.empty() || ec != std::errc() || end != v.data() + v.size()) {
                        return fail(flagName + ": not a whole number: " + quote(v));
                    }
                    break;
                }
                case Kind::duration:
                    if (!log::parseDuration(v)) return fail(flagName + ": not a duration: " + quote(v));
                    break;
                case Kind::path: {
                    struct stat st {};
                    // Only existence is checked, not whether it is a directory or a file; errno is
                    // read straight after the failed stat.
                    if (v.empty() || ::stat(v.c_str(), &st) != 0) {
                        return fail(flagName + ": " + (v.empty() ? "an empty path" : v + ": " + std::strerror(errno)));
                    }
                    break;
                }
                case Kind::choice: {
                    // Skips the default before the first '|', then compares each remaining word
                    // exactly, so "warn" passes and "WARN" fails.
                    std::string_view words = std::string_view(f.fallback);
                    words.remove_prefix(words.find('|') + 1);
                    bool ok = false;
                    while (!words.empty()) {
                        const size_t bar = words.find('|');
                        if (words.substr(0, bar) == v) ok = true;
                        // On the last word bar is npos, so the whole remainder is compared and the
                        // loop then ends.
                        words = bar == std::string_view::npos ? "" : words.substr(bar + 1);
                    }
                    if (!ok) return fail(flagName + ": not one of the allowed values: " + quote(v));
                    break;
                }
                default: break;
            }
        }
    }
    // The first value of a flag, or nullptr; for a repeated flag the others are ignored. The
    // pointer stays valid because given is not changed from here on.
    const auto one = [&given](const char* name) -> const std::string* {
        const auto it = given.find(name);
        return it == given.end() ? nullptr : &it->second.front();
    };
    // Absent gives the fallback; present reads the "true" or "false" stored by the first pass.
    const auto on = [&](const char* name, bool fallback) {
        const std::string* v = one(name);
        return v == nullptr ? fallback : *v == "true";
    };

    // Serving.
    if (const auto it = given.find("web.listen-address"); it != given.end()) {
        // Each address is resolved only to reject a bad one early; the text is kept as given.
        for (const std::string& address : it->second) {
            const auto resolved = http::resolveListenAddress(address);
            if (const auto* why = std::get_if<std::string>(&resolved)) {
                return fail("--web.listen-address: " + *why);
            }
            cl.listenAddresses.push_back(address);
        }
    }
    cl.systemdSocket = on("web.systemd-socket", false);
    if (cl.systemdSocket && !cl.listenAddresses.empty()) {
        return fail("--web.systemd-socket and --web.listen-address are mutually exclusive");
    }
    // When the flag is absent cl.webConfig keeps its default; the help text's environment fallback
    // is not applied here.
    if (const std::string* v = one("web.config.file")) cl.webConfig = *v;
    if (const std::string* v = one("web.telemetry-path")) {
        // The path must start with '/' and equal its cleanPath form, and may not be a route the
        // service already answers.
        if (v->empty() || (*v)[0] != '/' || http::cleanPath(*v) != *v) {
            return fail("--web.telemetry-path: not a clean absolute path: " + quote(*v));
        }
        if (routeAnswers(*v)) {
            return fail("--web.telemetry-path: " + *v + " is a path the service answers already");
        }
        cl.telemetryPath = *v;
    }
    if (const std::string* v = one("web.max-requests")) {
        // The value passed the whole-number check, so the result needs no test; a negative value
        // becomes 0, the help's "disable".
        std::from_chars(v->data(), v->data() + v->size(), cl.maxRequests);
        if (cl.maxRequests < 0) cl.maxRequests = 0;
    }
    // The flag disables, so the setting is its inverse.
    cl.settings.exporterMetrics = !on("web.disable-exporter-metrics", false);

    // Where the host is.
    if (const std::string* v = one("path.procfs")) cl.procfs = *v;
    if (const std::string* v = one("path.sysfs")) cl.sysfs = *v;
    if (const std::string* v = one("path.rootfs")) cl.rootfs = *v;
    if (const std::string* v = one("path.udev.data")) cl.udevData = *v;

    // The collectors: the node exporter's defaults unless told otherwise;
    // one this build lacks may be switched off, never on.
    const bool noDefaults = on("collector.disable-defaults", false);
    // Rebuilt from nothing in knownCollectors() order, so earlier contents of the settings do not
    // carry over.
    cl.settings.enabled.clear();
    for (const auto& c : metrics::knownCollectors()) {
        const auto it = collectors.find(c.name);
        // An explicit switch wins; otherwise the default applies unless defaults are off, so
        // "--collector.disable-defaults --collector.cpu" runs cpu alone.
        const bool wanted = it != collectors.end() ? it->second : (c.onByDefault && !noDefaults);
        if (!wanted) continue;
        // A collector this build lacks is an error only when switched on by name; one on by
        // default is dropped silently.
        if (!c.built) {
            if (it != collectors.end()) {
                return fail(std::string("--collector.") + c.name + ": the " + c.name +
                            " collector is not in this build");
            }
            continue;
        }
        cl.settings.enabled.emplace_back(c.name);
    }
    // Each fallback here equals the default shown in the table.
    cl.settings.cpuGuest = on("collector.cpu.guest", true);
    cl.settings.cpuInfo = on("collector.cpu.info", false);
    if (const std::string* v = one("collector.cpu.info.flags-include")) {
        cl.settings.cpuFlagsInclude = metrics::Pattern(*v);
    }
    if (const std::string* v = one("collector.cpu.info.bugs-include")) {
        cl.settings.cpuBugsInclude = metrics::Pattern(*v);
    }
    cl.settings.statSoftirq = on("collector.stat.softirq", false);
    cl.settings.netdevDetailed = on("collector.netdev.enable-detailed-metrics", false);
    cl.settings.netdevAddressInfo = on("collector.netdev.address-info", false);
    cl.settings.netdevNetlink = on("collector.netdev.netlink", true);
    if (const std::string* v = one("collector.textfile.directory")) {
        cl.settings.textfileDirectory = *v;
    }

    // A deprecated spelling stands for the new one; both at once are
    // refused, as are an include and an exclude pattern of one filter.
    const auto replaced = [&](const char* old, const char* now) -> std::optional<std::string> {
        // Chooses the pattern text from the old or new spelling; on conflict it sets error itself
        // and returns nullopt, which the callers pass on.
        const std::string* o = one(old);
        const std::string* n = one(now);
        if (o != nullptr && n != nullptr) {
            error = std::string("hostmon: error: --") + old + " and --" + now +
                    " are mutually exclusive, try --help";
            return std::nullopt;
        }
        if (o != nullptr) {
            // Using the old spelling still works but adds a warning for the caller to log.
            cl.warnings.push_back(std::string("--") + old + " is DEPRECATED and will be removed in 2.0.0, use --" + now);
            return *o;
        }
        if (n != nullptr) return *n;
        // The three names passed as now are table rows with a fallback, so this lookup does not
        // return nullptr.
        return std::string(findFlag(now)->fallback);
    };
    const auto mountPoints = replaced("collector.filesystem.ignored-mount-points",
                                      "collector.filesystem.mount-points-exclude");
    if (!mountPoints) return std::nullopt;
    const auto fsTypes = replaced("collector.filesystem.ignored-fs-types",
                                  "collector.filesystem.fs-types-exclude");
    if (!fsTypes) return std::nullopt;
    cl.settings.mountPointsExclude = metrics::Pattern(*mountPoints);
    cl.settings.fsTypesExclude = metrics::Pattern(*fsTypes);
    // Only the conflict check and the warning are wanted here; the diskstats exclusion itself is
    // read below.
    if (!replaced("collector.diskstats.ignored-devices", "collector.diskstats.device-exclude")) {
        return std::nullopt;
    }

    // A device filter: an include or an exclude pattern, not both; an
    // include replaces the default exclusion, and a pattern given empty
    // filters nothing (the node exporter's reading of an empty one).
    const auto filter = [&](const char* collector, const std::string* exclude,
                            const char* fallback) -> std::optional<metrics::DeviceFilter> {
        const std::string includeFlag = std::string("collector.") + collector + ".device-include";
        const std::string* include = one(includeFlag.c_str());
        // An include given empty counts as not given.
        if (include != nullptr && include->empty()) include = nullptr;
        metrics::DeviceFilter f;
        // Both count as set only if the exclusion is non-empty, so
        // "--collector.netdev.device-exclude= --collector.netdev.device-include=eth0" is accepted.
        if (include != nullptr && exclude != nullptr && !exclude->empty()) {
            error = std::string("hostmon: error: --collector.") + collector +
                    ".device-exclude and --" + includeFlag + " are mutually exclusive, try --help";
            return std::nullopt;
        }
        // An include replaces the default exclusion; an exclusion given empty leaves no filter;
        // with neither, the fallback becomes the exclusion.
        if (include != nullptr) {
            f.include = metrics::Pattern(*include);
        } else if (exclude != nullptr) {
            if (!exclude->empty()) f.exclude = metrics::Pattern(*exclude);
        } else {
            f.exclude = metrics::Pattern(fallback);
        }
        return f;
    };
    // The new spelling is read first; both at once were already refused by replaced.
    const std::string* diskExcludeGiven = one("collector.diskstats.device-exclude");
    if (diskExcludeGiven == nullptr) diskExcludeGiven = one("collector.diskstats.ignored-devices");
    const auto disks = filter("diskstats", diskExcludeGiven, metrics::kDiskstatsDeviceExclude);
    if (!disks) return std::nullopt;
    cl.settings.diskstats = *disks;
    const auto nets = filter("netdev", one("collector.netdev.device-exclude"),
                             metrics::kNetdevDeviceExclude);
    if (!nets) return std::nullopt;
    cl.settings.netdev = *nets;
    const std::string* arpExclude = one("collector.arp.device-exclude");
    // With no arp patterns the empty fallback becomes an exclusion, which the reset below removes,
    // so arp then filters nothing.
    const auto arp = filter("arp", arpExclude, "");
    if (!arp) return std::nullopt;
    cl.settings.arp = *arp;
    if (!arpExclude || arpExclude->empty()) cl.settings.arp.exclude.reset();
    if (const std::string* v = one("collector.vmstat.fields")) {
        cl.settings.vmstatFields = metrics::Pattern(*v);
    }
    if (const std::string* v = one("collector.netclass.ignored-devices")) {
        cl.settings.netclassIgnored = metrics::Pattern(*v);
    }
    cl.settings.netclassIgnoreInvalidSpeed = on("collector.netclass.ignore-invalid-speed", false);
    cl.settings.bcachePriorityStats = on("collector.bcache.priorityStats", false);
    // The systemd patterns are built with Pattern::whole, unlike the other patterns here.
    if (const std::string* v = one("collector.systemd.unit-include")) {
        cl.settings.systemdUnitInclude = metrics::Pattern::whole(*v);
    }
    if (const std::string* v = one("collector.systemd.unit-exclude")) {
        cl.settings.systemdUnitExclude = metrics::Pattern::whole(*v);
    }
    cl.settings.systemdTaskMetrics = on("collector.systemd.enable-task-metrics", false);
    cl.settings.systemdRestartsMetrics = on("collector.systemd.enable-restarts-metrics", false);
    cl.settings.systemdStartTimeMetrics = on("collector.systemd.enable-start-time-metrics", false);
    if (const std::string* v = one("collector.ipvs.backend-labels")) {
        // The exporter panics on a name it does not know; here it is a
        // start-up error, as is a name given twice (a series cannot carry
        // a label twice).
        std::vector<std::string> labels;
        // An empty value skips the loop and leaves no labels; start may reach size, so a trailing
        // comma yields an empty last piece that is checked like any label.
        for (size_t start = 0; !v->empty() && start <= v->size();) {
            // Clamping npos to the length makes the last piece end at the string's end; start then
            // passes the length and the loop stops.
            const size_t comma = std::min(v->find(',', start), v->size());
            std::string label = v->substr(start, comma - start);
            // Only names in the default label list are accepted; "proto,proto" fails as given
            // twice.
            const auto& known = metrics::Settings::defaults().ipvsBackendLabels;
            if (std::find(known.begin(), known.end(), label) == known.end()) {
                return fail("--collector.ipvs.backend-labels: unknown IPVS backend labels: " + quote(label));
            }
            if (std::find(labels.begin(), labels.end(), label) != labels.end()) {
                return fail("--collector.ipvs.backend-labels: " + quote(label) + " given twice");
            }
            labels.push_back(std::move(label));
            start = comma + 1;
        }
        cl.settings.ipvsBackendLabels = std::move(labels);
    }
    if (const std::string* v = one("collector.powersupply.ignored-supplies")) {
        cl.settings.powerSupplyIgnored = metrics::Pattern(*v);
    }
    cl.settings.raplZoneLabel = on("collector.rapl.enable-zone-label", false);
    if (const std::string* v = one("collector.netstat.fields")) {
        cl.settings.netstatFields = metrics::Pattern(*v);
    }

    if (const std::string* v = one("collector.filesystem.mount-timeout")) {
        // The second pass checked the duration, so the dereference holds; rounding up to
        // milliseconds makes "500us" 1ms, while "0s" or less is refused.
        const auto limit = std::chrono::ceil<std::chrono::milliseconds>(*log::parseDuration(*v));
        if (limit.count() <= 0) {
            return fail("--collector.filesystem.mount-timeout: not a positive duration: " +
                        quote(*v));
        }
        cl.mountTimeout = limit;
    }
    return cl;
}

}  // namespace hm::api
