// The kernel-file parsers, called directly on the bytes, and the collectors
// built on them, through the real file readers: the first byte picks the
// file, the rest is its content. No figure may come out as NaN or an
// infinity, shares stay within 0..100, and what a parser hands out points
// into its text and keeps the line reader's rules.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "host/cpu.h"
#include "host/disk.h"
#include "host/files.h"
#include "host/identity.h"
#include "host/kernel/cpuinfo.h"
#include "host/kernel/diskstats.h"
#include "host/kernel/loadavg.h"
#include "host/kernel/meminfo.h"
#include "host/kernel/mounts.h"
#include "host/kernel/net_dev.h"
#include "host/kernel/os_release.h"
#include "host/kernel/sensor.h"
#include "host/kernel/stat.h"
#include "host/logs.h"
#include "host/memory.h"
#include "host/packages.h"
#include "host/processes.h"
#include "host/storage.h"
#include "host/summary.h"
#include "host/temperature.h"
#include "metrics/exposition.h"
#include "metrics/settings.h"
#include "metrics/text_format.h"

namespace {

using hm::host::Host;

// Built once per process: a fresh directory, in /dev/shm when it exists, else /tmp, filled with a
// copy of HOSTMON_FUZZ_TREE and used as the Host's root. Sleep is a no-op, so collectors that wait
// return at once. statfs reports 1000 blocks of 4096 bytes with 10 free, so every mount reads as
// 990 of 1000 blocks used. The directory is never removed, and files written by one input stay for
// the next unless restored.
const Host& fuzzHost() {
    static const Host host = [] {
        std::string dir = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
        dir += "/hostmon-fuzz-XXXXXX";
        if (mkdtemp(dir.data()) == nullptr) __builtin_trap();
        // These directories are created before the copy, so they exist even if the tree lacks
        // them; case 6 writes into thermal_zone0.
        for (const char* sub : {"/proc", "/etc", "/sys/class/thermal/thermal_zone0"}) {
            std::filesystem::create_directories(dir + sub);
        }
        std::filesystem::copy(HOSTMON_FUZZ_TREE, dir, std::filesystem::copy_options::recursive);
        Host h;
        h.root = dir;
        h.sleep = [](std::chrono::milliseconds) {};
        h.statfs = [](const std::string&, struct statfs* st) {
            std::memset(st, 0, sizeof *st);
            st->f_bsize = 4096;
            st->f_blocks = 1000;
            st->f_bfree = 10;
            return 0;
        };
        return h;
    }();
    return host;
}

// Truncates and writes the whole buffer, looping on short writes. A failed write stops quietly and
// leaves the file partly written, while a failed open traps.
void put(const std::string& path, const uint8_t* data, size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) __builtin_trap();
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) break;
        data += n;
        size -= static_cast<size_t>(n);
    }
    ::close(fd);
}

void mustBeFinite(double v) {
    if (!std::isfinite(v)) __builtin_trap();
}

// The exposition's collectors and a file each reads: the second byte picks
// one, the rest is its content.
struct NodeSource {
    const char* path;
    const char* collector;
};
// Entries are picked by a byte modulo the table's size (38 entries), so adding or reordering
// entries changes which source a stored input reaches.
constexpr NodeSource kNodeSources[] = {
    {"/proc/net/netstat", "netstat"},
    {"/proc/net/snmp", "netstat"},
    {"/proc/net/snmp6", "netstat"},
    {"/proc/schedstat", "schedstat"},
    {"/proc/vmstat", "vmstat"},
    {"/proc/net/softnet_stat", "softnet"},
    {"/proc/net/arp", "arp"},
    {"/proc/net/sockstat", "sockstat"},
    {"/proc/net/udp", "udp_queues"},
    {"/proc/pressure/cpu", "pressure"},
    {"/proc/net/stat/nf_conntrack", "conntrack"},
    {"/proc/sys/fs/file-nr", "filefd"},
    {"/sys/class/net/eth0/flags", "netclass"},
    {"/sys/class/net/eth0/speed", "netclass"},
    {"/sys/class/power_supply/BAT0/energy_now", "powersupplyclass"},
    {"/sys/class/powercap/intel-rapl:0/name", "rapl"},
    {"/sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq", "cpufreq"},
    {"/sys/devices/system/edac/mc/mc0/ce_count", "edac"},
    {"/sys/class/dmi/id/product_name", "dmi"},
    {"/sys/class/thermal/cooling_device0/cur_state", "thermal_zone"},
    {"/proc/mdstat", "mdadm"},
    {"/sys/class/net/bond0/bonding/slaves", "bonding"},
    {"/proc/net/rpc/nfs", "nfs"},
    {"/proc/net/rpc/nfsd", "nfsd"},
    {"/proc/net/ip_vs", "ipvs"},
    {"/proc/net/ip_vs_stats", "ipvs"},
    {"/sys/class/fc_host/host0/statistics/rx_frames", "fibrechannel"},
    {"/sys/class/scsi_tape/st0/stats/io_ns", "tapestats"},
    {"/sys/class/infiniband/mlx4_0/ports/1/rate", "infiniband"},
    {"/sys/class/infiniband/mlx4_0/ports/1/counters/port_rcv_data", "infiniband"},
    {"/sys/fs/xfs/sdb1/stats/stats", "xfs"},
    {"/sys/fs/bcache/b6e2a1c4-38f0-4e57-9d2a-7c61f0e9a350/bdev0/writeback_rate_debug", "bcache"},
    {"/sys/fs/bcache/b6e2a1c4-38f0-4e57-9d2a-7c61f0e9a350/btree_cache_size", "bcache"},
    {"/proc/spl/kstat/zfs/arcstats", "zfs"},
    {"/proc/spl/kstat/zfs/tank/io", "zfs"},
    {"/proc/spl/kstat/zfs/tank/objset-0x36", "zfs"},
    {"/sys/fs/btrfs/5f2a8c31-9e4b-4d7a-b1c6-0a3e77d2f419/label", "btrfs"},
    {"/sys/fs/btrfs/5f2a8c31-9e4b-4d7a-b1c6-0a3e77d2f419/allocation/data/single/used_bytes", "btrfs"},
};

// The collector on the bytes, through the whole exposition: whatever the
// file holds, the scrape's text must read back as valid exposition format.
void exposeNodeSource(const Host& h, const uint8_t* data, size_t size) {
    // The data here is already past the first pick byte, so data[0] is the input's second byte and
    // the file's content starts after it.
    if (size == 0) return;
    const NodeSource& source = kNodeSources[data[0] % std::size(kNodeSources)];
    const std::string file = h.path(source.path);
    // Many of these paths are not in the tree, so their parent directories are made first.
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    // The tree's own file comes back after the run.
    const auto kept = hm::host::readFile(file);
    put(file, data + 1, size - 1);
    // Restricts collection to the one collector that reads the chosen file.
    const std::vector<std::string> only{source.collector};
    const std::string text =
        hm::metrics::serialize(hm::metrics::collect(h, hm::metrics::Settings::defaults(), &only));
    // The scrape's text must parse with no error, whatever the file held.
    if (!hm::metrics::parseTextFormat(text).error.empty()) __builtin_trap();
    if (kept) {
        put(file, reinterpret_cast<const uint8_t*>(kept->data()), kept->size());
    } else {
        ::unlink(file.c_str());
    }
}

// A percentage must be finite and lie in 0..100 inclusive.
void share(double v) {
    mustBeFinite(v);
    if (v < 0 || v > 100) __builtin_trap();
}

}  // namespace

// The first byte modulo 10 picks a case; 9 goes through the exposition, and the default handles
// only 8, the cpuinfo parsers.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const Host& h = fuzzHost();
    const uint8_t pick = data[0] % 10;
    data++;
    size--;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Checks that a parser's views point into the input buffer rather than elsewhere. Each view
    // must also be shorter than the line reader's limit. Empty views skip the range check.
    const auto inside = [&](std::string_view piece) {
        if (!piece.empty() && (piece.data() < text.data() ||
                               piece.data() + piece.size() > text.data() + text.size())) {
            __builtin_trap();
        }
        if (piece.size() >= hm::host::LineReader::kMaxLine) __builtin_trap();
    };
    switch (pick) {
        case 0: {
            for (const auto& f : hm::host::parseMeminfo(text)) inside(f.key);
            put(h.path("/proc/meminfo"), data, size);
            // Read back through the real reader from the file just written; used may never exceed
            // total.
            const auto m = hm::host::readMemory(h).value;
            share(m.UsedPercent);
            if (m.UsedBytes > m.TotalBytes) __builtin_trap();
            break;
        }
        case 1: {
            const auto stat = hm::host::parseStat(text);
            for (const auto& c : stat.cpus) {
                inside(c.name);
                if (c.ticks.empty()) __builtin_trap();
            }
            // A total may only come with the first line present.
            if (stat.total && !stat.hasFirstLine) __builtin_trap();
            put(h.path("/proc/stat"), data, size);
            const auto u = hm::host::readCPUUsage(h);
            // Garbage may make the reading fail; only a successful value is checked (finite, not
            // negative), and only then the per-core figures.
            if (!u.ok()) break;
            mustBeFinite(u.value);
            if (u.value < 0) __builtin_trap();
            for (const auto& c : hm::host::readPerCoreUsage(h)) mustBeFinite(c.Percent);
            break;
        }
        case 2: {
            for (const auto& m : hm::host::parseMounts(text)) {
                inside(m.device);
                inside(m.type);
                if (m.device.empty() || m.type.empty()) __builtin_trap();
            }
            put(h.path("/proc/mounts"), data, size);
            const auto s = hm::host::readAllStorage(h);
            // For any content, the storage read must succeed and list at least one mount, each
            // with a valid share.
            if (!s.ok() || s.value.empty()) __builtin_trap();
            for (const auto& m : s.value) share(m.UsedPercent);
            break;
        }
        case 3: {
            for (const auto& d : hm::host::parseDiskstats(text)) {
                inside(d.name);
                if (d.counters.size() < 11) __builtin_trap();
            }
            put(h.path("/proc/diskstats"), data, size);
            // Both reads see the same unchanged file with no real pause between them, so both
            // rates must be exactly 0.
            const auto [read, written] = hm::host::readDiskSpeed(h);
            mustBeFinite(read);
            mustBeFinite(written);
            if (read != 0 || written != 0) __builtin_trap();  // the same file twice: no change
            break;
        }
        case 4: {
            // Keys must be non-empty and free of '=', and values must have their surrounding
            // quotes removed.
            for (const auto& [k, v] : hm::host::parseOSRelease(text)) {
                if (k.empty() || k.find('=') != std::string::npos) __builtin_trap();
                if (!v.empty() && (v.front() == '"' || v.back() == '"')) __builtin_trap();
            }
            put(h.path("/etc/os-release"), data, size);
            const std::string d = hm::host::readOSRelease(h);
            if (!d.empty() && (d.front() == '"' || d.back() == '"')) __builtin_trap();
            break;
        }
        case 5: {
            for (double v : hm::host::parseLoadavg(text)) mustBeFinite(v);
            mustBeFinite(hm::host::parseUptime(text));
            put(h.path("/proc/loadavg"), data, size);
            // At most three load averages, each finite.
            const auto loads = hm::host::readLoadAverages(h);
            if (loads.size() > 3) __builtin_trap();
            for (double v : loads) mustBeFinite(v);
            // The same bytes are written again as the uptime file so its reader is fuzzed too.
            put(h.path("/proc/uptime"), data, size);
            mustBeFinite(hm::host::readUptime(h));
            break;
        }
        case 6: {
            mustBeFinite(hm::host::parseTemperature(text));
            put(h.path("/sys/class/thermal/thermal_zone0/temp"), data, size);
            mustBeFinite(
                hm::host::readTempFromFile(h.path("/sys/class/thermal/thermal_zone0/temp")));
            const double t = hm::host::readSystemTemperature(h);
            // The system temperature is either 0 or strictly between 20 and 120; a reading of 15,
            // for example, traps.
            if (t != 0 && !(t > 20 && t < 120)) __builtin_trap();
            break;
        }
        case 7: {
            for (const auto& n : hm::host::parseNetDev(text)) {
                inside(n.name);
                if (n.name.empty() || n.name.find(':') != std::string_view::npos) __builtin_trap();
            }
            // Only checked for not crashing.
            hm::host::parseCounterFile(text);
            break;
        }
        case 9:
            exposeNodeSource(h, data, size);
            break;
        default: {
            if (hm::host::parseCpuModel(text).find('\n') != std::string::npos) __builtin_trap();
            // Every key and value of every processor's block lies in the
            // text, on one line, trimmed.
            for (const auto& block : hm::host::parseCpuInfo(text)) {
                if (block.empty()) __builtin_trap();
                for (const auto& [key, value] : block) {
                    inside(key);
                    inside(value);
                    if (key.find('\n') != std::string_view::npos ||
                        value.find('\n') != std::string_view::npos) {
                        __builtin_trap();
                    }
                }
            }
            put(h.path("/proc/cpuinfo"), data, size);
            // The generic reader and line matcher must also yield a single-line model.
            const std::string model =
                hm::host::firstMatch(hm::host::readText(h.path("/proc/cpuinfo")), "model name");
            if (model.find('\n') != std::string::npos) __builtin_trap();
            break;
        }
    }
    return 0;
}
