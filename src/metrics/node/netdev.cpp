// Per-interface counters, as the node exporter reads them: over rtnetlink
// by default (the kernel's struct rtnl_link_stats64, one dump for every
// interface), from /proc/net/dev without it. By default under the names
// /proc/net/dev gave them; with the detailed switch, under the kernel's own.

#include <array>

#include "host/files.h"
#include "host/kernel/net_dev.h"
#include "host/links.h"
#include "metrics/node/collectors.h"

namespace hm::metrics {
namespace {

using namespace host;

// One row of the name tables: the slot of a LinkStats counters array to read, and the stem that
// counter() wraps into the metric name. A table's order is the order its series are emitted for
// each interface.
struct Named {
    LinkCounter counter;
    const char* name;  // node_network_<name>_total
};

// Over netlink, the kernel's counters under /proc/net/dev's names (the
// detailed error counters have none there) ...
const Named kLegacy[] = {
    {rxPackets, "receive_packets"},     {txPackets, "transmit_packets"},
    {rxBytes, "receive_bytes"},         {txBytes, "transmit_bytes"},
    {rxErrors, "receive_errs"},         {txErrors, "transmit_errs"},
    {rxDropped, "receive_drop"},        {txDropped, "transmit_drop"},
    {multicast, "receive_multicast"},   {collisions, "transmit_colls"},
    {rxFrameErrors, "receive_frame"},   {rxFifoErrors, "receive_fifo"},
    {txCarrierErrors, "transmit_carrier"}, {txFifoErrors, "transmit_fifo"},
    {rxCompressed, "receive_compressed"}, {txCompressed, "transmit_compressed"},
    {rxNohandler, "receive_nohandler"},
};
// ... and under their own.
const Named kDetailed[] = {
    {rxPackets, "receive_packets"},
    {txPackets, "transmit_packets"},
    {rxBytes, "receive_bytes"},
    {txBytes, "transmit_bytes"},
    {rxErrors, "receive_errors"},
    {txErrors, "transmit_errors"},
    {rxDropped, "receive_dropped"},
    {txDropped, "transmit_dropped"},
    {multicast, "multicast"},
    {collisions, "collisions"},
    {rxLengthErrors, "receive_length_errors"},
    {rxOverErrors, "receive_over_errors"},
    {rxCrcErrors, "receive_crc_errors"},
    {rxFrameErrors, "receive_frame_errors"},
    {rxFifoErrors, "receive_fifo_errors"},
    {rxMissedErrors, "receive_missed_errors"},
    {txAbortedErrors, "transmit_aborted_errors"},
    {txCarrierErrors, "transmit_carrier_errors"},
    {txFifoErrors, "transmit_fifo_errors"},
    {txHeartbeatErrors, "transmit_heartbeat_errors"},
    {txWindowErrors, "transmit_window_errors"},
    {rxCompressed, "receive_compressed"},
    {txCompressed, "transmit_compressed"},
    {rxNohandler, "receive_nohandler"},
};

// Emits one counter series for one interface and statistic. For stat "receive_bytes" and device
// "eth0" it adds node_network_receive_bytes_total with help "Network device statistic
// receive_bytes." and label device="eth0". Every interface calls it with the same stems, so each
// name recurs once per device.
void counter(Families& out, std::string_view stat, double value, const std::string& device) {
    std::string name = "node_network_";
    name += stat;
    name += "_total";
    std::string help = "Network device statistic ";
    help += stat;
    help += '.';
    out.counter(name, help, value, {{"device", device}});
}

// A host given as a tree: the counters netlink gives on the running
// machine, from its sysfs files, for the interfaces its /proc/net/dev lists.
std::optional<std::vector<LinkStats>> treeLinkStats(ScrapeFiles& files) {
    // An unreadable /proc/net/dev yields nullopt, which collectNetdev turns into a failed scrape.
    // The file also fixes which interfaces appear and in what order.
    const auto text = files.read("/proc/net/dev");
    if (!text) return std::nullopt;
    std::vector<LinkStats> links;
    for (const auto& d : parseNetDev(*text)) {
        // What /proc/net/dev says, where it says it; a counter file of the
        // interface's statistics directory, where the tree has one.
        LinkStats l;
        l.name = std::string(d.name);
        // The comma operator only puts two assignments on one line. The indices follow
        // /proc/net/dev's columns. Receive is bytes, packets, errs, drop, fifo, frame, compressed,
        // multicast. Transmit is bytes, packets, errs, drop, fifo, colls, carrier, compressed.
        l.counters[rxBytes] = d.receive[0], l.counters[rxPackets] = d.receive[1];
        l.counters[rxErrors] = d.receive[2], l.counters[rxDropped] = d.receive[3];
        l.counters[rxFifoErrors] = d.receive[4], l.counters[rxFrameErrors] = d.receive[5];
        l.counters[rxCompressed] = d.receive[6], l.counters[multicast] = d.receive[7];
        l.counters[txBytes] = d.transmit[0], l.counters[txPackets] = d.transmit[1];
        l.counters[txErrors] = d.transmit[2], l.counters[txDropped] = d.transmit[3];
        l.counters[txFifoErrors] = d.transmit[4], l.counters[collisions] = d.transmit[5];
        l.counters[txCarrierErrors] = d.transmit[6], l.counters[txCompressed] = d.transmit[7];
        // The sysfs directory is named after the interface and mapped through files.host.path, so
        // a tree given as the host is read rather than the running machine.
        const std::string dir =
            files.host.path("/sys/class/net/" + l.name + "/statistics/");
        // Each of the kLinkCounters files is tried in slot order. One that reads overwrites the
        // /proc/net/dev value in its slot, and a missing one leaves that value in place. The
        // detailed error counters therefore come only from these files.
        for (size_t i = 0; i < kLinkCounters; i++) {
            if (const auto t = readFile(dir + std::string(kLinkCounterFiles[i]))) {
                l.counters[i] = parseCounterFile(*t);
            }
        }
        links.push_back(std::move(l));
    }
    return links;
}

// The node exporter's scope of an address (Go's classes of net.IP).
std::string scope(const InterfaceAddress& a) {
    const std::string& s = a.address;
    const bool v6 = s.find(':') != std::string::npos;
    if (a.loopback || s.starts_with("127.") || s == "::1") return "link-local";
    if (!v6 && s.starts_with("169.254.")) return "link-local";
    if (v6 && (s.starts_with("fe8") || s.starts_with("fe9") || s.starts_with("fea") ||
               s.starts_with("feb"))) {
        return "link-local";
    }
    if (v6 && s.starts_with("ff01:")) return "interface-local";
    // For IPv4, atoi stops at the first dot and so reads the first octet; 224 through 239 counts
    // as multicast.
    const bool multicast = v6 ? s.starts_with("ff")
                              : std::atoi(s.c_str()) >= 224 && std::atoi(s.c_str()) <= 239;
    if (s == "0.0.0.0" || s == "::" || s == "255.255.255.255" || multicast) return "";
    return "global";
}

}  // namespace

bool collectNetdev(ScrapeFiles& files, Families& out) {
    const Settings& settings = files.settings;
    if (settings.netdevAddressInfo) {
        // Every address of every interface, whatever the device filter.
        for (const auto& a : interfaceAddresses()) {
            // Each address gives one series of value 1. The netmask label is the prefix length as
            // text, such as "24".
            out.gauge("node_network_address_info", "node network address by device", 1,
                      {{"address", a.address},
                       {"device", a.device},
                       {"netmask", std::to_string(a.prefixLength)},
                       {"scope", scope(a)}});
        }
    }
    if (settings.netdevNetlink) {
        // tree owns the synthesized stats. It is declared outside the branch so that links, which
        // may point into it, stays valid through the loop below.
        std::optional<std::vector<LinkStats>> tree;
        const std::vector<LinkStats>* links = nullptr;
        if (files.host.netlink) {
            links = files.linkDump();
        } else if ((tree = treeLinkStats(files))) {
            links = &*tree;
        }
        // Either a null link dump or an unreadable /proc/net/dev fails the collector, even after
        // address series were already added.
        if (!links) return false;
        for (const auto& l : *links) {
            // The device filter drops an interface's counters here, though its addresses were
            // already emitted above.
            if (settings.netdev.ignored(l.name)) continue;
            // The detailed table gives 24 series per interface, the legacy one 17.
            if (settings.netdevDetailed) {
                for (const auto& n : kDetailed) {
                    counter(out, n.name, static_cast<double>(l.counters[n.counter]), l.name);
                }
            } else {
                for (const auto& n : kLegacy) {
                    counter(out, n.name, static_cast<double>(l.counters[n.counter]), l.name);
                }
            }
        }
        return true;
    }
    // Without the netlink switch, only /proc/net/dev's 16 columns are reported. The detailed
    // switch then changes names but adds no series.
    const auto text = files.read("/proc/net/dev");
    if (!text) return false;
    // /proc/net/dev's columns, and the detailed switch's names for them.
    static const char* const kReceive[] = {"bytes", "packets", "errs", "drop",
                                           "fifo",  "frame",   "compressed", "multicast"};
    static const char* const kTransmit[] = {"bytes", "packets", "errs",    "drop",
                                            "fifo",  "colls",   "carrier", "compressed"};
    // The detailed switch renames only errs and drop, so "receive_errs" becomes "receive_errors".
    // Columns such as fifo or colls keep /proc/net/dev's names either way.
    const auto detailed = [&](const char* n) -> std::string {
        const std::string_view v = n;
        if (!settings.netdevDetailed) return std::string(v);
        if (v == "errs") return "errors";
        if (v == "drop") return "dropped";
        return std::string(v);
    };
    for (const auto& d : host::parseNetDev(*text)) {
        if (settings.netdev.ignored(d.name)) continue;
        const std::string device(d.name);
        // The two sides are interleaved: each device emits receive_bytes, transmit_bytes,
        // receive_packets and so on, 16 series in all. i stays within the 8 names of each array.
        for (size_t i = 0; i < 8; i++) {
            counter(out, "receive_" + detailed(kReceive[i]), static_cast<double>(d.receive[i]),
                    device);
            counter(out, "transmit_" + detailed(kTransmit[i]), static_cast<double>(d.transmit[i]),
                    device);
        }
    }
    return true;
}

}  // namespace hm::metrics
