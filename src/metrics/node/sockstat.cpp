// Sockets by protocol and state, from /proc/net/sockstat and (where the
// host has IPv6) /proc/net/sockstat6.

#include <unistd.h>

#include "host/text.h"
#include "metrics/node/collectors.h"

namespace hm::metrics {
namespace {

// "PROTO: key value key value ..." lines; "sockets: used N" apart.
void sockstat(std::string_view text, Families& out) {
    const double page = static_cast<double>(::sysconf(_SC_PAGESIZE));
    for (const auto line : host::splitLines(text)) {
        auto w = host::words(line);
        if (w.size() < 3 || !w[0].ends_with(':')) continue;
        const std::string protocol(w[0].substr(0, w[0].size() - 1));
        for (size_t i = 1; i + 1 < w.size(); i += 2) {
            uint64_t v = 0;
            if (host::parseUint(w[i + 1], v) != host::Parse::ok) continue;
            const std::string key(w[i]);
            if (protocol == "sockets" && key == "used") {
                out.gauge("node_sockstat_sockets_used", "Number of IPv4 sockets in use.",
                          static_cast<double>(v));
                continue;
            }
            const std::string name = "node_sockstat_" + protocol + "_" + key;
            out.gauge(name, "Number of " + protocol + " sockets in state " + key + ".",
                      static_cast<double>(v));
            // TCP's and UDP's memory is counted in pages.
            if (key == "mem") {
                out.gauge(name + "_bytes",
                          "Number of " + protocol + " sockets in state mem_bytes.",
                          static_cast<double>(v) * page);
            }
        }
    }
}

}  // namespace

bool collectSockstat(ScrapeFiles& files, Families& out) {
    // A host without either file (no IPv6, a tree without them) has nothing
    // to say of it: not a failure, as the node exporter counts it.
    if (const auto v4 = files.read("/proc/net/sockstat")) sockstat(*v4, out);
    if (const auto v6 = files.read("/proc/net/sockstat6")) sockstat(*v6, out);
    return true;
}

}  // namespace hm::metrics
