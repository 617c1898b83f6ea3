// Energy counters of the RAPL power zones (packages, cores, uncore, DRAM,
// platform) from /sys/class/powercap, in joules. A zone's index is the
// number in its name ("package-0") or, for names without one, how many
// zones of that name came before it.

#include <charconv>
#include <map>

#include "host/files.h"
#include "metrics/node/collectors.h"

namespace hm::metrics {

namespace {

// The node exporter's metric-name rule: each run of characters outside
// [A-Za-z0-9_], with the underscores around it, becomes one "_".
std::string sanitize(std::string_view name) {
    const auto valid = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    };
    std::string out;
    size_t i = 0;
    while (i < name.size()) {
        if (valid(name[i]) && name[i] != '_') {
            out += name[i++];
            continue;
        }
        // A run of underscores alone stays as it is; with an invalid
        // character inside, the run collapses to one "_".
        size_t j = i;
        bool invalid = false;
        while (j < name.size() && (!valid(name[j]) || name[j] == '_')) invalid |= !valid(name[j++]);
        out += invalid ? std::string("_") : std::string(name.substr(i, j - i));
        i = j;
    }
    return out;
}

}  // namespace

bool collectRapl(ScrapeFiles& files, Families& out) {
    const std::string base = files.host.path("/sys/class/powercap");
    const auto entries = host::listDirectory(base);
    if (!entries) return false;
    std::map<std::string, long long, std::less<>> used;  // zone name -> next index
    for (const auto& e : *entries) {
        const std::string dir = base + "/" + e.name;
        auto nameText = host::readAttribute(dir + "/name");
        if (!nameText) continue;  // the control type's own directory has no name
        std::string name = std::move(*nameText);
        std::optional<long long> index;
        const size_t dash = name.find('-');
        if (dash != std::string::npos && name.find('-', dash + 1) == std::string::npos) {
            std::string_view digits = std::string_view(name).substr(dash + 1);
            if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
            long long n = 0;
            const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
            if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty() &&
                digits[0] != '-') {
                index = n;
                name.resize(dash);
            }
        }
        if (!index) index = used[name];
        used[name] = *index + 1;
        if (readUintAttribute(dir + "/max_energy_range_uj").state != UintAttribute::ok)
            return false;
        const auto energy = readUintAttribute(dir + "/energy_uj");
        if (energy.state != UintAttribute::ok) return false;  // root's alone on recent kernels
        const double joules = static_cast<double>(energy.value) / 1e6;
        if (files.settings.raplZoneLabel) {
            out.counter("node_rapl_joules_total", "Current RAPL value in joules", joules,
                        {{"index", std::to_string(*index)}, {"path", dir}, {"rapl_zone", name}});
        } else {
            out.counter("node_rapl_" + sanitize(name) + "_joules_total",
                        "Current RAPL " + name + " value in joules", joules,
                        {{"index", std::to_string(*index)}, {"path", dir}});
        }
    }
    return true;
}

}  // namespace hm::metrics
