// The NFS client's counters from /proc/net/rpc/nfs (its packets and TCP
// connections, its RPC calls, retransmissions and credential refreshes) and
// the NFS server's from /proc/net/rpc/nfsd (its reply cache, stale file
// handles, disk bytes, threads, read-ahead cache, packets and RPC errors);
// both with the procedures called per protocol version (a line of counts
// in the order of the protocol's procedure numbers, after their number).
// A line a newer kernel adds (nfsd's "wdeleg_getattr") is passed over.

#include "host/files.h"
#include "host/text.h"
#include "metrics/node/collectors.h"

namespace hm::metrics {

namespace {

// Procedure names by protocol version, in the kernel's order; a version the
// client never spoke is reported as zeros. NFSv4 lines from older kernels
// are shorter (the missing procedures count 0); newer ones are longer (the
// procedures past these are not reported).
constexpr const char* kV2[] = {"Null", "GetAttr", "SetAttr", "Root",   "Lookup",  "ReadLink",
                               "Read", "WrCache", "Write",   "Create", "Remove",  "Rename",
                               "Link", "SymLink", "MkDir",   "RmDir",  "ReadDir", "FsStat"};
// The NFSv3 procedures 0 to 21. Both collectors size v3 from this table and copy only that many
// counts from a proc3 line, ignoring any beyond.
constexpr const char* kV3[] = {"Null",   "GetAttr", "SetAttr",  "Lookup", "Access",  "ReadLink",
                               "Read",   "Write",   "Create",   "MkDir",  "SymLink", "MkNod",
                               "Remove", "RmDir",   "Rename",   "Link",   "ReadDir", "ReadDirPlus",
                               "FsStat", "FsInfo",  "PathConf", "Commit"};
// Used only for the client's proc4 line. The 59 names are matched to counts purely by position, so
// inserting or reordering a name moves every later count onto a different method.
constexpr const char* kV4[] = {"Null",
                               "Read",
                               "Write",
                               "Commit",
                               "Open",
                               "OpenConfirm",
                               "OpenNoattr",
                               "OpenDowngrade",
                               "Close",
                               "Setattr",
                               "FsInfo",
                               "Renew",
                               "SetClientID",
                               "SetClientIDConfirm",
                               "Lock",
                               "Lockt",
                               "Locku",
                               "Access",
                               "Getattr",
                               "Lookup",
                               "LookupRoot",
                               "Remove",
                               "Rename",
                               "Link",
                               "Symlink",
                               "Create",
                               "Pathconf",
                               "StatFs",
                               "ReadLink",
                               "ReadDir",
                               "ServerCaps",
                               "DelegReturn",
                               "GetACL",
                               "SetACL",
                               "FsLocations",
                               "ReleaseLockowner",
                               "Secinfo",
                               "FsidPresent",
                               "ExchangeID",
                               "CreateSession",
                               "DestroySession",
                               "Sequence",
                               "GetLeaseTime",
                               "ReclaimComplete",
                               "LayoutGet",
                               "GetDeviceInfo",
                               "LayoutCommit",
                               "LayoutReturn",
                               "SecinfoNoName",
                               "TestStateID",
                               "FreeStateID",
                               "GetDeviceList",
                               "BindConnToSession",
                               "DestroyClientID",
                               "Seek",
                               "Allocate",
                               "DeAllocate",
                               "LayoutStats",
                               "Clone"};

// NFSv4 operations the server counts, by operation number (0-2 are not
// operations); those after RELEASE_LOCKOWNER (NFSv4.1 and later) are not
// reported.
constexpr std::pair<size_t, const char*> kV4Ops[] = {
    {3, "Access"},       {4, "Close"},        {5, "Commit"},     {6, "Create"},
    {7, "DelegPurge"},   {8, "DelegReturn"},  {9, "GetAttr"},    {10, "GetFH"},
    {11, "Link"},        {12, "Lock"},        {13, "Lockt"},     {14, "Locku"},
    {15, "Lookup"},      {16, "LookupRoot"},  {17, "Nverify"},   {18, "Open"},
    {19, "OpenAttr"},    {20, "OpenConfirm"}, {21, "OpenDgrd"},  {22, "PutFH"},
    {25, "Read"},        {26, "ReadDir"},     {27, "ReadLink"},  {28, "Remove"},
    {29, "Rename"},      {30, "Renew"},       {31, "RestoreFH"}, {32, "SaveFH"},
    {33, "SecInfo"},     {34, "SetAttr"},     {35, "Verify"},    {36, "Write"},
    {37, "RelLockOwner"}};

// The unsigned counts of words[from...]; false when one is not.
bool parseCounts(const std::vector<std::string_view>& words, std::vector<uint64_t>& out,
                 size_t end = SIZE_MAX) {
    // out is emptied first, so a shorter line never keeps counts from the previous one. words[0],
    // the line's key, is skipped, and end is an exclusive bound on the word index: end 3 reads
    // only words[1] and words[2]. One word that is not an unsigned integer fails the line, and the
    // callers then fail the scrape.
    out.clear();
    for (size_t i = 1; i < words.size() && i < end; i++) {
        uint64_t v = 0;
        if (host::parseUint(words[i], v) != host::Parse::ok) return false;
        out.push_back(v);
    }
    return true;
}

// The counts of a "procN COUNT v1 v2 ..." line after COUNT; nullopt when
// COUNT is not how many follow.
std::optional<std::vector<uint64_t>> procedureCounts(const std::vector<uint64_t>& counts) {
    // counts[0] is COUNT, so "proc3 22 ..." must carry exactly 22 more numbers. The empty test
    // runs first, so size() - 1 is never taken on an empty vector.
    if (counts.empty() || counts[0] != counts.size() - 1) return std::nullopt;
    return std::vector<uint64_t>(counts.begin() + 1, counts.end());
}

}  // namespace

bool collectNfs(ScrapeFiles& files, Families& out) {
    const auto text = host::readFile(files.host.path("/proc/net/rpc/nfs"));
    if (!text) return false;  // no NFS client: no data
    // These are preset to their sizes, so a line the file lacks still reports zeros. Of net's four
    // numbers, index 1 is read as udp, 2 as tcp and 3 as connections; the first is not reported.
    std::vector<uint64_t> net(4), rpc(3), v2(std::size(kV2)), v3(std::size(kV3)),
        v4(std::size(kV4));
    host::TextLines lines(*text);
    std::vector<uint64_t> counts;
    for (std::string_view line; lines.next(line);) {
        const auto w = host::words(line);
        // A blank line fails the collector rather than being skipped.
        if (w.empty()) return false;
        // Keys other than net, rpc and procN are passed over without being parsed.
        if (w[0] != "net" && w[0] != "rpc" && !w[0].starts_with("proc")) continue;
        if (!parseCounts(w, counts)) return false;
        if (w[0] == "net" || w[0] == "rpc") {
            auto& into = w[0] == "net" ? net : rpc;
            // net must carry exactly 4 numbers and rpc exactly 3; any other count fails. This also
            // keeps the fixed indices read below in range.
            if (counts.size() != into.size()) return false;
            into = counts;
            continue;
        }
        // Every procN line, even one that is never reported, must pass the COUNT check or the
        // scrape fails.
        const auto values = procedureCounts(counts);
        if (!values) return false;
        if (w[0] == "proc2" || w[0] == "proc3") {
            auto& into = w[0] == "proc2" ? v2 : v3;
            // proc2 and proc3 need at least as many counts as names. A longer line is cut to the
            // table, so 23 counts for proc3 copy only the first 22.
            if (values->size() < into.size()) return false;
            std::copy_n(values->begin(), into.size(), into.begin());
        } else if (w[0] == "proc4") {
            // Zeroing first means a shorter NFSv4 line leaves the tail at 0. A 50-count line fills
            // the first 50 methods and the other 9 read 0, while a 70-count line copies only 59.
            std::fill(v4.begin(), v4.end(), 0);
            std::copy_n(values->begin(), std::min(values->size(), v4.size()), v4.begin());
        }
    }
    const auto d = [](uint64_t v) { return static_cast<double>(v); };
    // net[1] and net[2] are the udp and tcp packet counts, labelled protocol.
    out.counter("node_nfs_packets_total",
                "Total NFSd network packets (sent+received) by protocol type.", d(net[1]),
                {{"protocol", "udp"}});
    out.counter("node_nfs_packets_total",
                "Total NFSd network packets (sent+received) by protocol type.", d(net[2]),
                {{"protocol", "tcp"}});
    out.counter("node_nfs_connections_total", "Total number of NFSd TCP connections.", d(net[3]));
    out.counter("node_nfs_rpcs_total", "Total number of RPCs performed.", d(rpc[0]));
    out.counter("node_nfs_rpc_retransmissions_total", "Number of RPC transmissions performed.",
                d(rpc[1]));
    out.counter("node_nfs_rpc_authentication_refreshes_total",
                "Number of RPC authentication refreshes performed.", d(rpc[2]));
    // names is a plain array, so std::size gives its length. Each values vector was sized from the
    // same table, so values[i] stays in range.
    const auto requests = [&](const char* version, const auto& names,
                              const std::vector<uint64_t>& values) {
        for (size_t i = 0; i < std::size(names); i++) {
            out.counter("node_nfs_requests_total", "Number of NFS procedures invoked.",
                        d(values[i]), {{"method", names[i]}, {"proto", version}});
        }
    };
    // A version whose line is absent reports all zeros under its method names.
    requests("2", kV2, v2);
    requests("3", kV3, v3);
    requests("4", kV4, v4);
    return true;
}

bool collectNfsd(ScrapeFiles& files, Families& out) {
    const auto text = host::readFile(files.host.path("/proc/net/rpc/nfsd"));
    if (!text) return false;  // no NFS server: no data
    // Each fixed key expects exactly this many numbers: rc 3, fh 5, io 2, ra 12, net 4, rpc 5. th
    // keeps its first two. Sizing them up front means a missing line reports zeros.
    std::vector<uint64_t> rc(3), fh(5), io(2), th(2), ra(12), net(4), rpc(5);
    std::vector<uint64_t> v2(std::size(kV2)), v3(std::size(kV3)), ops(std::size(kV4Ops));
    host::TextLines lines(*text);
    std::vector<uint64_t> counts;
    for (std::string_view line; lines.next(line);) {
        const auto w = host::words(line);
        if (w.empty()) return false;
        const std::string_view key = w[0];
        // th is handled before the fixed keys because its length varies. With end 3 only words[1]
        // and words[2] are parsed, so "th 8 0 0.000 ..." gives {8, 0} and the decimal histogram
        // never reaches parseUint.
        if (key == "th") {
            // Threads, then times the pool was full, then (older kernels) a
            // histogram of fractions, which is not read.
            if (!parseCounts(w, counts, 3) || counts.size() < 2) return false;
            th.assign(counts.begin(), counts.begin() + 2);
            continue;
        }
        std::vector<uint64_t>* fixed = key == "rc"    ? &rc
                                       : key == "fh"  ? &fh
                                       : key == "io"  ? &io
                                       : key == "ra"  ? &ra
                                       : key == "net" ? &net
                                       : key == "rpc" ? &rpc
                                                      : nullptr;
        // Unknown keys that do not start with proc are skipped before parsing, so their content
        // cannot fail the scrape.
        if (fixed == nullptr && !key.starts_with("proc")) continue;
        if (!parseCounts(w, counts)) return false;
        if (fixed != nullptr) {
            // An ra line, for example, must hold exactly 12 numbers. The exact match keeps rc[2],
            // ra[11] and rpc[4] below in range.
            if (counts.size() != fixed->size()) return false;
            *fixed = counts;
            continue;
        }
        const auto values = procedureCounts(counts);
        if (!values) return false;
        if (key == "proc2" || key == "proc3") {
            auto& into = key == "proc2" ? v2 : v3;
            if (values->size() < into.size()) return false;
            std::copy_n(values->begin(), into.size(), into.begin());
        } else if (key == "proc4") {
            // proc4 is checked only for shape: it must have exactly two counts, or the scrape
            // fails.
            if (values->size() != 2) return false;  // null and compound: not reported
        } else if (key == "proc4ops") {
            // 39 counts at least, as the exporter requires.
            if (values->size() < kV4Ops[std::size(kV4Ops) - 1].first + 2) return false;
            // The table's last operation number is 37 and 39 values were required, so every index
            // here is in range. values is indexed by operation number, so ops[0] takes
            // (*values)[3] for Access. Numbers 23 and 24 are not in the table and are never read.
            for (size_t i = 0; i < std::size(kV4Ops); i++) ops[i] = (*values)[kV4Ops[i].first];
        }
    }
    const auto d = [](uint64_t v) { return static_cast<double>(v); };
    // rc's three numbers are reported as hits, misses and nocache, in that order.
    out.counter("node_nfsd_reply_cache_hits_total",
                "Total number of NFSd Reply Cache hits (client lost server response).", d(rc[0]));
    out.counter("node_nfsd_reply_cache_misses_total",
                "Total number of NFSd Reply Cache an operation that requires caching (idempotent).",
                d(rc[1]));
    out.counter(
        "node_nfsd_reply_cache_nocache_total",
        "Total number of NFSd Reply Cache non-idempotent operations (rename/delete/\u2026).",
        d(rc[2]));
    // Only the first of fh's five numbers is reported.
    out.counter("node_nfsd_file_handles_stale_total", "Total number of NFSd stale file handles",
                d(fh[0]));
    out.counter("node_nfsd_disk_bytes_read_total", "Total NFSd bytes read.", d(io[0]));
    out.counter("node_nfsd_disk_bytes_written_total", "Total NFSd bytes written.", d(io[1]));
    // The thread count is a gauge. th[1], the times the pool was full, is read but not reported.
    out.gauge("node_nfsd_server_threads", "Total number of NFSd kernel threads that are running.",
              d(th[0]));
    // Of ra's 12 numbers, only the first (cache size) and the last (not found) are reported.
    out.gauge("node_nfsd_read_ahead_cache_size_blocks",
              "How large the read ahead cache is in blocks.", d(ra[0]));
    out.counter("node_nfsd_read_ahead_cache_not_found_total",
                "Total number of NFSd read ahead cache not found.", d(ra[11]));
    const char* packets = "Total NFSd network packets (sent+received) by protocol type.";
    // The server labels its packet series proto, where the client uses protocol.
    out.counter("node_nfsd_packets_total", packets, d(net[1]), {{"proto", "udp"}});
    out.counter("node_nfsd_packets_total", packets, d(net[2]), {{"proto", "tcp"}});
    out.counter("node_nfsd_connections_total", "Total number of NFSd TCP connections.", d(net[3]));
    out.counter("node_nfsd_server_rpcs_total", "Total number of NFSd RPCs.", d(rpc[0]));
    const char* errors = "Total number of NFSd RPC errors by error type.";
    // rpc[1] is not reported; rpc[2] to rpc[4] become the fmt, auth and cInt error series.
    out.counter("node_nfsd_rpc_errors_total", errors, d(rpc[2]), {{"error", "fmt"}});
    out.counter("node_nfsd_rpc_errors_total", errors, d(rpc[3]), {{"error", "auth"}});
    out.counter("node_nfsd_rpc_errors_total", errors, d(rpc[4]), {{"error", "cInt"}});
    const char* requests = "Total number NFSd Requests by method and protocol.";
    // The server does not report the null procedure.
    for (size_t i = 1; i < std::size(kV2); i++) {
        // The loop starts at 1 to skip Null, index 0, for versions 2 and 3. Version 4 uses the
        // operation table, which has no Null entry.
        out.counter("node_nfsd_requests_total", requests, d(v2[i]),
                    {{"method", kV2[i]}, {"proto", "2"}});
    }
    for (size_t i = 1; i < std::size(kV3); i++) {
        out.counter("node_nfsd_requests_total", requests, d(v3[i]),
                    {{"method", kV3[i]}, {"proto", "3"}});
    }
    // One series per kV4Ops entry, 33 in all, each taking its count from the matching ops slot.
    for (size_t i = 0; i < std::size(kV4Ops); i++) {
        out.counter("node_nfsd_requests_total", requests, d(ops[i]),
                    {{"method", kV4Ops[i].second}, {"proto", "4"}});
    }
    return true;
}

}  // namespace hm::metrics
