// The NFS client's counters from /proc/net/rpc/nfs: its packets and TCP
// connections, its RPC calls, retransmissions and credential refreshes,
// and the procedures it called per protocol version (a line of counts in
// the order of the protocol's procedure numbers, after their number).

#include <charconv>

#include "host/files.h"
#include "host/text.h"
#include "metrics/node/collectors.h"

namespace hm::metrics {

namespace {

// Procedure names by protocol version, in the kernel's order; a version the
// client never spoke is reported as zeros. NFSv4 lines from older kernels
// are shorter (the missing procedures count 0); newer ones are longer (the
// procedures past these are not reported).
constexpr const char* kV2[] = {"Null",   "GetAttr", "SetAttr", "Root",   "Lookup", "ReadLink",
                               "Read",   "WrCache", "Write",   "Create", "Remove", "Rename",
                               "Link",   "SymLink", "MkDir",   "RmDir",  "ReadDir", "FsStat"};
constexpr const char* kV3[] = {"Null",   "GetAttr", "SetAttr", "Lookup",  "Access",      "ReadLink",
                               "Read",   "Write",   "Create",  "MkDir",   "SymLink",     "MkNod",
                               "Remove", "RmDir",   "Rename",  "Link",    "ReadDir",     "ReadDirPlus",
                               "FsStat", "FsInfo",  "PathConf", "Commit"};
constexpr const char* kV4[] = {
    "Null",           "Read",           "Write",           "Commit",        "Open",
    "OpenConfirm",    "OpenNoattr",     "OpenDowngrade",   "Close",         "Setattr",
    "FsInfo",         "Renew",          "SetClientID",     "SetClientIDConfirm", "Lock",
    "Lockt",          "Locku",          "Access",          "Getattr",       "Lookup",
    "LookupRoot",     "Remove",         "Rename",          "Link",          "Symlink",
    "Create",         "Pathconf",       "StatFs",          "ReadLink",      "ReadDir",
    "ServerCaps",     "DelegReturn",    "GetACL",          "SetACL",        "FsLocations",
    "ReleaseLockowner", "Secinfo",      "FsidPresent",     "ExchangeID",    "CreateSession",
    "DestroySession", "Sequence",       "GetLeaseTime",    "ReclaimComplete", "LayoutGet",
    "GetDeviceInfo",  "LayoutCommit",   "LayoutReturn",    "SecinfoNoName", "TestStateID",
    "FreeStateID",    "GetDeviceList",  "BindConnToSession", "DestroyClientID", "Seek",
    "Allocate",       "DeAllocate",     "LayoutStats",     "Clone"};

bool parseCounts(const std::vector<std::string_view>& words, std::vector<uint64_t>& out) {
    out.clear();
    for (size_t i = 1; i < words.size(); i++) {
        uint64_t v = 0;
        const auto w = words[i];
        const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
        if (ec != std::errc() || end != w.data() + w.size() || w.empty()) return false;
        out.push_back(v);
    }
    return true;
}

}  // namespace

bool collectNfs(ScrapeFiles& files, Families& out) {
    const auto text = host::readFile(files.host.path("/proc/net/rpc/nfs"));
    if (!text) return false;  // no NFS client: no data
    std::vector<uint64_t> net(4), rpc(3), v2(std::size(kV2)), v3(std::size(kV3)), v4(std::size(kV4));
    host::TextLines lines(*text);
    std::vector<uint64_t> counts;
    for (std::string_view line; lines.next(line);) {
        const auto w = host::words(line);
        if (w.empty() || !parseCounts(w, counts)) return false;
        if (w[0] == "net" || w[0] == "rpc") {
            auto& into = w[0] == "net" ? net : rpc;
            if (counts.size() != into.size()) return false;
            into = counts;
            continue;
        }
        // procN COUNT v1 v2 ...: COUNT is how many follow.
        if (counts.empty() || counts[0] != counts.size() - 1) return false;
        const std::vector<uint64_t> values(counts.begin() + 1, counts.end());
        if (w[0] == "proc2" || w[0] == "proc3") {
            auto& into = w[0] == "proc2" ? v2 : v3;
            if (values.size() < into.size()) return false;
            std::copy_n(values.begin(), into.size(), into.begin());
        } else if (w[0] == "proc4") {
            std::fill(v4.begin(), v4.end(), 0);
            std::copy_n(values.begin(), std::min(values.size(), v4.size()), v4.begin());
        } else {
            return false;  // a line this reader does not know
        }
    }
    const auto d = [](uint64_t v) { return static_cast<double>(v); };
    out.counter("node_nfs_packets_total", "Total NFSd network packets (sent+received) by protocol type.",
                d(net[1]), {{"protocol", "udp"}});
    out.counter("node_nfs_packets_total", "Total NFSd network packets (sent+received) by protocol type.",
                d(net[2]), {{"protocol", "tcp"}});
    out.counter("node_nfs_connections_total", "Total number of NFSd TCP connections.", d(net[3]));
    out.counter("node_nfs_rpcs_total", "Total number of RPCs performed.", d(rpc[0]));
    out.counter("node_nfs_rpc_retransmissions_total", "Number of RPC transmissions performed.", d(rpc[1]));
    out.counter("node_nfs_rpc_authentication_refreshes_total",
                "Number of RPC authentication refreshes performed.", d(rpc[2]));
    const auto requests = [&](const char* version, const auto& names, const std::vector<uint64_t>& values) {
        for (size_t i = 0; i < std::size(names); i++) {
            out.counter("node_nfs_requests_total", "Number of NFS procedures invoked.", d(values[i]),
                        {{"method", names[i]}, {"proto", version}});
        }
    };
    requests("2", kV2, v2);
    requests("3", kV3, v3);
    requests("4", kV4, v4);
    return true;
}

}  // namespace hm::metrics
