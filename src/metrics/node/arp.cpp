// Neighbour entries by interface, from /proc/net/arp.

#include <map>

#include "host/text.h"
#include "metrics/node/collectors.h"

namespace hm::metrics {

bool collectArp(ScrapeFiles& files, Families& out) {
    const auto text = files.read("/proc/net/arp");
    if (!text) return false;
    const auto lines = host::splitLines(*text);
    std::map<std::string, int> entries;
    // A header line, then "IP type flags HW-address mask device".
    for (size_t i = 1; i < lines.size(); i++) {
        const auto w = host::words(lines[i]);
        if (w.size() < 6) continue;
        if (files.settings.arp.ignored(w[5])) continue;
        entries[std::string(w[5])]++;
    }
    for (const auto& [device, n] : entries) {
        out.gauge("node_arp_entries", "ARP entries by device", n, {{"device", device}});
    }
    return true;
}

}  // namespace hm::metrics
