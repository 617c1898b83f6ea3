#include <chrono>

#include "host/files.h"
#include "host/system.h"
#include "host/text.h"

namespace hm::host {
namespace {

bool hasDigit(std::string_view s) {
    return s.find_first_of("0123456789") != std::string_view::npos;
}

// The first line (of at least 14 words) whose device name satisfies pick;
// returns sectors read and written.
template <typename Pick>
std::optional<std::pair<uint64_t, uint64_t>> findDisk(const std::string& path, Pick pick,
                                                      bool& opened) {
    LineReader reader(path);
    opened = reader.opened();
    std::string_view line;
    while (reader.next(line)) {
        const auto w = words(line);
        if (w.size() < 14 || !pick(w[2])) continue;
        return std::make_pair(parseCounter(w[5]), parseCounter(w[9]));
    }
    return std::nullopt;
}

}  // namespace

std::pair<uint64_t, uint64_t> getDiskSectors(const Host& host) {
    const std::string path = host.path("/proc/diskstats");
    std::string chosen;
    {
        LineReader reader(path);
        if (!reader.opened()) return {0, 0};
        uint64_t best = 0;
        std::string_view line;
        while (reader.next(line)) {
            const auto w = words(line);
            if (w.size() < 14) continue;
            const std::string_view name = w[2];
            if (hasDigit(name) && !name.starts_with("nvme") && !name.starts_with("loop")) continue;
            if (name.starts_with("loop") || name.starts_with("ram") || name.starts_with("zram")) {
                continue;
            }
            const uint64_t read = parseCounter(w[5]);
            if (read > best) {
                best = read;
                chosen = std::string(name);
            }
        }
    }
    bool opened = false;
    if (!chosen.empty()) {
        auto found = findDisk(
            path, [&](std::string_view n) { return n == chosen; }, opened);
        if (!opened) return {0, 0};
        if (found) return *found;
    }
    auto fallback = findDisk(
        path, [](std::string_view n) { return n == "sda" || n == "vda" || n == "nvme0n1"; },
        opened);
    if (fallback) return *fallback;
    return {0, 0};
}

std::pair<double, double> readDiskSpeed(const Host& host) {
    const auto first = getDiskSectors(host);
    if (first.first == 0 && first.second == 0) return {0, 0};
    host.pause(std::chrono::seconds(1));
    const auto second = getDiskSectors(host);
    // A count that went down (another disk chosen, counters reset) gives no rate.
    const auto rate = [](uint64_t a, uint64_t b) {
        if (b < a) return 0.0;
        return round(static_cast<double>(b - a) * 512 / 1024 / 1024, 2);
    };
    return {rate(first.first, second.first), rate(first.second, second.second)};
}

}  // namespace hm::host
