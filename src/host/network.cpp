/*
 * Samples each network interface's receive and transmit byte counters under /sys/class/net twice,
 * 500 ms apart through the host, and turns the rise into per-second speeds. The first pass keeps
 * its readings in a local list, so the second pass revisits exactly those names and also reads the
 * MAC address and the first IPv4 address from "ip addr show". The directory listing and each ip
 * run are noted in the thread's SourceReport.
 */
#include "host/network.h"

#include <chrono>

#include "host/command.h"
#include "host/files.h"
#include "host/kernel/net_dev.h"
#include "host/rate.h"
#include "host/sources.h"
#include "host/text.h"

namespace hm::host {
namespace {

uint64_t readCounter(const std::string& file) {
    return parseCounterFile(readText(file));
}

// Bytes per second over the 500 ms window.
double rate(uint64_t before, uint64_t after) {
    // Doubling a 500 ms delta gives a per-second figure: 1000 bytes in the window gives 2000.0
    // bytes/s. A counter that went down gives 0.
    return risingDelta(before, after) * 2;
}

}  // namespace

std::string firstIPv4(std::string_view ipOutput) {
    for (std::string_view piece : splitLines(ipOutput)) {
        piece = trim(piece);
        if (!piece.starts_with("inet ")) continue;
        const auto w = words(piece);
        // An "inet" line without an address ends the search with "" rather than going on to later
        // lines.
        if (w.size() < 2) return "";
        return std::string(w[1].substr(0, w[1].find('/')));
    }
    return "";
}

std::vector<NetworkInterface> readNetworkInterfaces(const Host& host) {
    std::vector<NetworkInterface> out;
    const std::string base = host.path("/sys/class/net");
    const auto entries = listDirectory(base);
    if (!entries) {
        SourceReport::failed("sys-class-net", errnoName(errno));
        return out;
    }
    SourceReport::answered("sys-class-net");
    struct Sample {
        std::string name;
        uint64_t rx, tx;
    };
    std::vector<Sample> first;
    for (const auto& e : *entries) {
        const std::string& n = e.name;
        if (n == "lo" || n.starts_with("docker") || n.starts_with("br-") || n.starts_with("veth")) {
            continue;
        }
        const std::string dir = base + "/" + n;
        const uint64_t rx = readCounter(dir + "/statistics/rx_bytes");
        const uint64_t tx = readCounter(dir + "/statistics/tx_bytes");
        first.push_back({n, rx, tx});
    }
    // One pause covers every interface, rather than one pause for each.
    host.pause(std::chrono::milliseconds(500));
    out.reserve(first.size());
    for (const auto& s : first) {
        const std::string dir = base + "/" + s.name;
        NetworkInterface i;
        i.Name = s.name;
        i.MACAddress = std::string(trim(readFirstLine(dir + "/address")));
        const RunResult ip = runCommand(host, "ip", {"addr", "show", s.name});
        // The address stays empty when ip is absent or fails, and noteRun records the reason.
        if (noteRun("ip", ip)) i.IPAddress = firstIPv4(ip.output);
        i.RxBytes = readCounter(dir + "/statistics/rx_bytes");
        i.TxBytes = readCounter(dir + "/statistics/tx_bytes");
        i.RxSpeed = rate(s.rx, i.RxBytes);
        i.TxSpeed = rate(s.tx, i.TxBytes);
        out.push_back(std::move(i));
    }
    return out;
}

}  // namespace hm::host
