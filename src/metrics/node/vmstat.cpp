// The virtual memory counters of /proc/vmstat that the field pattern takes
// (by default page faults, paging, swapping and OOM kills).

#include "host/text.h"
#include "metrics/node/collectors.h"

namespace hm::metrics {

bool collectVmstat(ScrapeFiles& files, Families& out) {
    const auto text = files.read("/proc/vmstat");
    if (!text) return false;
    for (const auto line : host::splitLines(*text)) {
        std::string_view rest = line;
        const std::string_view name = host::nextWord(rest);
        const std::string_view value = host::nextWord(rest);
        // Two words exactly.
        if (value.empty() || !host::nextWord(rest).empty()) continue;
        if (!files.settings.vmstatFields.matches(name)) continue;
        double v = 0;
        if (!host::parseFloat(value, v)) continue;
        const std::string field(name);
        out.untyped("node_vmstat_" + field, "/proc/vmstat information field " + field + ".", v);
    }
    return true;
}

}  // namespace hm::metrics
