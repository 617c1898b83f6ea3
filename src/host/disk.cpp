/*
 * Estimates disk throughput from /proc/diskstats. It picks the whole disk with the most sectors
 * read, or a common disk name as a fallback. It samples that disk's sector counters twice, one
 * second apart, and converts the change to MB per second.
 */
#include "host/disk.h"

#include <chrono>
#include <optional>
#include <string>

#include "host/files.h"
#include "host/kernel/diskstats.h"
#include "host/rate.h"
#include "host/sources.h"

namespace hm::host {
namespace {

bool hasDigit(std::string_view s) {
    return s.find_first_of("0123456789") != std::string_view::npos;
}

// Whole disks only: partitions (names with digits), loop, RAM and zram
// devices are left out; NVMe namespaces (nvme0n1) keep their digits.
bool wholeDisk(std::string_view name) {
    // Example: "sda1" is a partition and is left out. "nvme0n1" passes the first test. "loop0" is
    // refused by the second test.
    if (hasDigit(name) && !name.starts_with("nvme") && !name.starts_with("loop")) return false;
    return !name.starts_with("loop") && !name.starts_with("ram") && !name.starts_with("zram");
}

std::optional<std::pair<uint64_t, uint64_t>> sectorsOf(const std::vector<DiskStats>& disks,
                                                       auto pick) {
    for (const auto& d : disks) {
        if (pick(d.name)) return std::make_pair(d.sectorsRead(), d.sectorsWritten());
    }
    return std::nullopt;
}

}  // namespace

std::pair<uint64_t, uint64_t> getDiskSectors(const Host& host) {
    const std::string text = readSourceText(host, "/proc/diskstats", "proc-diskstats");
    const auto disks = parseDiskstats(text);
    std::string_view chosen;
    uint64_t best = 0;
    for (const auto& d : disks) {
        if (!wholeDisk(d.name)) continue;
        // The comparison is strict, so ties keep the first disk listed, and a disk with nothing
        // read is never chosen.
        if (d.sectorsRead() > best) {
            best = d.sectorsRead();
            chosen = d.name;
        }
    }
    if (!chosen.empty()) {
        // Finds the first entry with the chosen name. chosen points into disks, which is still
        // alive here.
        if (auto found = sectorsOf(disks, [&](std::string_view n) { return n == chosen; })) {
            return *found;
        }
    }
    // Reached only when no whole disk has read any sectors.
    auto fallback = sectorsOf(
        disks, [](std::string_view n) { return n == "sda" || n == "vda" || n == "nvme0n1"; });
    if (fallback) return *fallback;
    return {0, 0};
}

std::pair<double, double> readDiskSpeed(const Host& host) {
    const auto first = getDiskSectors(host);
    // A zero pair means no disk was found, so the second sample is skipped.
    if (first.first == 0 && first.second == 0) return {0, 0};
    host.pause(std::chrono::seconds(1));
    const auto second = getDiskSectors(host);
    const auto rate = [](uint64_t a, uint64_t b) {
        // Sectors are 512 bytes. Example: 2048 sectors in the one-second window gives 2048 * 512 /
        // 1024 / 1024 = 1 MB/s.
        return round(risingDelta(a, b) * 512 / 1024 / 1024, 2);
    };
    return {rate(first.first, second.first), rate(first.second, second.second)};
}

}  // namespace hm::host
