// The virtual memory counters of /proc/vmstat that the field pattern takes
// (by default page faults, paging, swapping and OOM kills).

#include "host/text.h"
#include "metrics/node/collectors.h"

namespace hm::metrics {

bool collectVmstat(ScrapeFiles& files, Families& out) {
    const auto text = files.read("/proc/vmstat");
    if (!text) return false;
    for (const auto line : host::splitLines(*text)) {
        const auto w = host::words(line);
        if (w.size() != 2 || !files.settings.vmstatFields.matches(w[0])) continue;
        double v = 0;
        if (!host::parseFloat(w[1], v)) continue;
        const std::string field(w[0]);
        out.untyped("node_vmstat_" + field, "/proc/vmstat information field " + field + ".", v);
    }
    return true;
}

}  // namespace hm::metrics
