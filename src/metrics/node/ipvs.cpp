// The IP Virtual Server (the kernel's load balancer): its totals from
// /proc/net/ip_vs_stats (hexadecimal: connections, packets and bytes in and
// out), and each backend's weight and connections from /proc/net/ip_vs,
// summed over the backends that share the labels the command line keeps.
//
//   TCP  C0A80016:0CEA wlc                      a virtual service (hex address:port)
//     -> C0A85216:0CEA      Tunnel  100    248        2
//   UDP  [2620:0000:...:0001]:0035 rr           IPv6
//   FWM  10001000 wlc                           by firewall mark: no address

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <map>

#include "host/files.h"
#include "host/text.h"
#include "metrics/node/collectors.h"

namespace hm::metrics {

namespace {

// Parses all of s as unsigned hexadecimal, so "0CEA" gives 3306. An empty string, a stray
// character or a value past 64 bits gives nullopt.
std::optional<uint64_t> hex(std::string_view s) {
    uint64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

// "C0A80016:0CEA" or "[2620:0000:...:0001]:0035": the address as Go prints
// an IP (dotted quad, or RFC 5952 with an IPv4-mapped address dotted) and
// the port.
std::optional<std::pair<std::string, std::string>> addressAndPort(std::string_view s) {
    std::string address;
    if (s.size() == 13) {
        const auto v = hex(s.substr(0, 8));
        if (!v) return std::nullopt;
        address = std::to_string(*v >> 24) + "." + std::to_string((*v >> 16) & 0xff) + "." +
                  std::to_string((*v >> 8) & 0xff) + "." + std::to_string(*v & 0xff);
    } else if (s.size() == 46) {
        const std::string text(s.substr(1, 39));
        in6_addr a{};
        if (inet_pton(AF_INET6, text.c_str(), &a) != 1) return std::nullopt;
        static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        char buf[INET6_ADDRSTRLEN];
        // When the first twelve bytes match the IPv4-mapped prefix ::ffff:, only the last four
        // bytes are printed, dotted.
        if (std::equal(std::begin(kMapped), std::end(kMapped), a.s6_addr)) {
            inet_ntop(AF_INET, a.s6_addr + 12, buf, sizeof buf);
        } else {
            inet_ntop(AF_INET6, &a, buf, sizeof buf);
        }
        address = buf;
    } else {
        return std::nullopt;
    }
    // Both forms end in the four hex digits of the port.
    const auto port = hex(s.substr(s.size() - 4));
    if (!port || *port > 0xffff) return std::nullopt;
    return std::pair{address, std::to_string(*port)};
}

// One backend's labels and numbers. The same type also serves as the current service that each
// "->" line copies, and as the running sum in collectIpvs. localPort defaults to "0", so
// firewall-mark services, which have no address, still carry local_port "0".
struct Backend {
    std::string localAddress, localPort = "0", remoteAddress, remotePort, proto, localMark;
    uint64_t weight = 0, active = 0, inactive = 0;
};

// A service line sets the current service, and each following "->" line adds one Backend copied
// from it. Headers and lines with too few fields are skipped. A malformed address or number makes
// the whole parse nullopt.
std::optional<std::vector<Backend>> parseBackends(std::string_view text) {
    std::vector<Backend> out;
    Backend service;
    host::TextLines lines(text);
    for (std::string_view line; lines.next(line);) {
        const auto f = host::words(line);
        if (f.empty() || f[0] == "IP" || f[0] == "Prot" ||
            (f.size() > 1 && f[1] == "RemoteAddress:Port"))
            continue;
        if (f[0] == "TCP" || f[0] == "UDP") {
            if (f.size() < 2) continue;
            const auto local = addressAndPort(f[1]);
            if (!local) return std::nullopt;
            // The whole service is replaced, so the mark of an earlier FWM service does not carry
            // over.
            service = Backend{local->first, local->second, {}, {}, std::string(f[0]), {}};
        } else if (f[0] == "FWM") {
            if (f.size() < 2) continue;
            service = Backend{};
            service.proto = "FWM";
            service.localMark = f[1];
        } else if (f[0] == "->") {
            // Fields 3 to 5 are weight, active and inactive. "-> C0A85216:0CEA Tunnel 100 248 2"
            // gives weight 100, active 248 and inactive 2. Field 2, the forwarding method, is not
            // kept.
            if (f.size() < 6) continue;
            const auto remote = addressAndPort(f[1]);
            if (!remote) return std::nullopt;
            // A "->" line before any service line copies an empty service.
            Backend b = service;
            b.remoteAddress = remote->first;
            b.remotePort = remote->second;
            for (auto [word, value] :
                 {std::pair{f[3], &b.weight}, {f[4], &b.active}, {f[5], &b.inactive}}) {
                if (host::parseUint(word, *value) != host::Parse::ok) return std::nullopt;
            }
            out.push_back(std::move(b));
        }
    }
    return out;
}

// Any label name not listed here, local_mark included, yields the firewall mark.
const std::string& labelValue(const Backend& b, const std::string& label) {
    if (label == "local_address") return b.localAddress;
    if (label == "local_port") return b.localPort;
    if (label == "remote_address") return b.remoteAddress;
    if (label == "remote_port") return b.remotePort;
    if (label == "proto") return b.proto;
    return b.localMark;
}

}  // namespace

bool collectIpvs(ScrapeFiles& files, Families& out) {
    const auto stats = host::readFile(files.host.path("/proc/net/ip_vs_stats"));
    if (!stats) return false;  // no IPVS module: no data
    // The third of at least three lines holds the totals.
    std::string_view rest = *stats, third;
    // Each pass splits off one line, so the loop ends holding the third. A file with fewer than
    // three newline-terminated lines fails.
    for (int i = 0; i < 3; i++) {
        const size_t nl = rest.find('\n');
        if (nl == std::string_view::npos) return false;
        third = rest.substr(0, nl);
        rest.remove_prefix(nl + 1);
    }
    const auto totals = host::words(third);
    // The five hex fields are, in order, connections, incoming packets, outgoing packets, incoming
    // bytes and outgoing bytes, as used below.
    if (totals.size() != 5) return false;
    uint64_t t[5];
    for (size_t i = 0; i < 5; i++) {
        const auto v = hex(totals[i]);
        if (!v) return false;
        t[i] = *v;
    }
    const auto backendsText = host::readFile(files.host.path("/proc/net/ip_vs"));
    if (!backendsText) return false;
    const auto backends = parseBackends(*backendsText);
    if (!backends) return false;

    const auto d = [](uint64_t v) { return static_cast<double>(v); };
    out.counter("node_ipvs_connections_total", "The total number of connections made.", d(t[0]));
    out.counter("node_ipvs_incoming_packets_total", "The total number of incoming packets.",
                d(t[1]));
    out.counter("node_ipvs_outgoing_packets_total", "The total number of outgoing packets.",
                d(t[2]));
    out.counter("node_ipvs_incoming_bytes_total", "The total amount of incoming data.", d(t[3]));
    out.counter("node_ipvs_outgoing_bytes_total", "The total amount of outgoing data.", d(t[4]));
    // Backends whose kept labels are the same are summed.
    const auto& kept = files.settings.ipvsBackendLabels;
    // The key is the kept labels' values, in the order of kept. With kept = {"local_address"}, all
    // backends of one local address become one series. With kept empty, every backend sums into
    // one unlabelled series.
    std::map<std::vector<std::string>, Backend> sums;
    for (const auto& b : *backends) {
        std::vector<std::string> key;
        for (const auto& label : kept) key.push_back(labelValue(b, label));
        // A new key starts from a zero Backend. Only its three numbers are used.
        Backend& s = sums[key];
        s.weight += b.weight;
        s.active += b.active;
        s.inactive += b.inactive;
    }
    // Groups are emitted in the map's ascending key order.
    for (const auto& [values, s] : sums) {
        Labels labels;
        for (size_t i = 0; i < kept.size(); i++) labels.push_back({kept[i], values[i]});
        // In name order, as the Prometheus clients write labels.
        std::sort(labels.begin(), labels.end(),
                  [](const auto& a, const auto& b) { return a.name < b.name; });
        out.gauge("node_ipvs_backend_connections_active",
                  "The current active connections by local and remote address.", d(s.active),
                  labels);
        out.gauge("node_ipvs_backend_connections_inactive",
                  "The current inactive connections by local and remote address.", d(s.inactive),
                  labels);
        out.gauge("node_ipvs_backend_weight",
                  "The current backend weight by local and remote address.", d(s.weight), labels);
    }
    return true;
}

}  // namespace hm::metrics
