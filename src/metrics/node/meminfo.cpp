// Every /proc/meminfo field, named as the node exporter names it.

#include "host/kernel/meminfo.h"

#include <set>

#include "metrics/node/collectors.h"

namespace hm::metrics {

// Fields counted in kB are scaled by 1024, so "MemTotal: 16 kB" gives 16384. An unparsable or
// empty file fails the scrape.
bool collectMeminfo(ScrapeFiles& files, Families& out) {
    const auto text = files.read("/proc/meminfo");
    if (!text) return false;
    const auto fields = host::parseMeminfo(*text);
    if (fields.empty()) return false;
    std::set<std::string> seen;
    for (const auto& f : fields) {
        const std::string name = meminfoMetricName(f.key, f.kB);
        // When two fields map to one series name, only the first is emitted.
        if (!seen.insert(name).second) continue;
        // The HELP text names the field by the series name after its node_memory_ prefix.
        const std::string field = name.substr(std::string_view("node_memory_").size());
        out.gauge(name, "Memory information field " + field + ".",
                  static_cast<double>(f.value) * (f.kB ? 1024.0 : 1.0));
    }
    return true;
}

}  // namespace hm::metrics
