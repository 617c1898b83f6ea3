// Memory the kernel holds in UDP sockets' queues, summed over the sockets
// of /proc/net/udp and /proc/net/udp6 ("tx_queue:rx_queue", hex).

#include <charconv>

#include "host/text.h"
#include "metrics/node/collectors.h"

namespace hm::metrics {
namespace {

// Sums of the transmit and receive queues; nullopt when a line is not one.
std::optional<std::pair<uint64_t, uint64_t>> queues(std::string_view text) {
    const auto lines = host::splitLines(text);
    uint64_t tx = 0, rx = 0;
    for (size_t i = 1; i < lines.size(); i++) {
        const auto w = host::words(lines[i]);
        if (w.empty()) continue;  // the end of the last line
        if (w.size() < 5) return std::nullopt;
        const auto q = w[4];
        const size_t colon = q.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        uint64_t t = 0, r = 0;
        const auto a = std::from_chars(q.data(), q.data() + colon, t, 16);
        const auto b = std::from_chars(q.data() + colon + 1, q.data() + q.size(), r, 16);
        if (a.ec != std::errc() || b.ec != std::errc()) return std::nullopt;
        tx += t;
        rx += r;
    }
    return std::pair{tx, rx};
}

}  // namespace

bool collectUdpQueues(ScrapeFiles& files, Families& out) {
    const auto v4 = files.read("/proc/net/udp");
    const auto v6 = files.read("/proc/net/udp6");
    if (!v4 && !v6) return false;
    const char* help = "Number of allocated memory in the kernel for UDP datagrams in bytes.";
    for (const auto& [text, ip] : {std::pair{&v4, "v4"}, std::pair{&v6, "v6"}}) {
        if (!*text) continue;
        const auto q = queues(**text);
        if (!q) return false;
        out.gauge("node_udp_queues", help, static_cast<double>(q->first),
                  {{"ip", ip}, {"queue", "tx"}});
        out.gauge("node_udp_queues", help, static_cast<double>(q->second),
                  {{"ip", ip}, {"queue", "rx"}});
    }
    return true;
}

}  // namespace hm::metrics
