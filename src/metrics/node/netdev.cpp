// Per-interface counters of /proc/net/dev (and rx_nohandler from sysfs).

#include "host/files.h"
#include "host/kernel/net_dev.h"
#include "metrics/node/collectors.h"

namespace hm::metrics {

bool collectNetdev(ScrapeFiles& files, Families& out) {
    const Host& h = files.host;
    const auto text = files.read("/proc/net/dev");
    if (!text) return false;
    struct Names {
        std::string name, help;
    };
    // node_network_<direction>_<field>_total, "Network device statistic <direction>_<field>."
    static const auto kNames = [] {
        const char* receive[] = {"bytes", "packets", "errs",       "drop",
                                 "fifo",  "frame",   "compressed", "multicast"};
        const char* transmit[] = {"bytes", "packets", "errs",    "drop",
                                  "fifo",  "colls",   "carrier", "compressed"};
        std::vector<Names> names;
        for (const auto& [direction, fields] :
             {std::pair{"receive_", receive}, std::pair{"transmit_", transmit}}) {
            for (size_t i = 0; i < 8; i++) {
                const std::string stat = std::string(direction) + fields[i];
                names.push_back(
                    {"node_network_" + stat + "_total", "Network device statistic " + stat + "."});
            }
        }
        return names;
    }();
    for (const auto& d : host::parseNetDev(*text)) {
        if (files.settings.netdev.ignored(d.name)) continue;
        const Labels labels{{"device", std::string(d.name)}};
        for (size_t i = 0; i < 8; i++) {
            out.counter(kNames[i].name, kNames[i].help, static_cast<double>(d.receive[i]), labels);
            out.counter(kNames[8 + i].name, kNames[8 + i].help, static_cast<double>(d.transmit[i]),
                        labels);
        }
        // Packets the kernel dropped for want of a protocol handler: the
        // node exporter reads it over netlink (its default); of the files,
        // only the interface's own statistics directory has it.
        if (!files.settings.netdevNetlink) continue;
        const auto nohandler = host::readFile(
            h.path("/sys/class/net/" + std::string(d.name) + "/statistics/rx_nohandler"));
        if (nohandler) {
            out.counter("node_network_receive_nohandler_total",
                        "Network device statistic receive_nohandler.",
                        static_cast<double>(host::parseCounterFile(*nohandler)), labels);
        }
    }
    return true;
}

}  // namespace hm::metrics
