// The three load averages of /proc/loadavg.

#include "host/kernel/loadavg.h"

#include "metrics/node/collectors.h"

namespace hm::metrics {

// The three gauges come in the order of /proc/loadavg. Any parse that does not give exactly three
// values fails the scrape.
bool collectLoadavg(ScrapeFiles& files, Families& out) {
    const auto text = files.read("/proc/loadavg");
    if (!text) return false;
    const auto loads = host::parseLoadavg(*text);
    if (loads.size() != 3) return false;
    out.gauge("node_load1", "1m load average.", loads[0]);
    out.gauge("node_load5", "5m load average.", loads[1]);
    out.gauge("node_load15", "15m load average.", loads[2]);
    return true;
}

}  // namespace hm::metrics
