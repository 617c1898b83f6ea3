#pragma once
// Network interface counters: /proc/net/dev, and the one-number counter
// files under /sys/class/net/NAME/statistics.

#include <cstdint>
#include <string_view>
#include <vector>

namespace hm::host {

struct NetDevStats {
    std::string_view name;
    // Receive: bytes packets errs drop fifo frame compressed multicast;
    // transmit: bytes packets errs drop fifo colls carrier compressed.
    uint64_t receive[8] = {};
    uint64_t transmit[8] = {};
};

// The interface lines (those with a ':' and 16 numbers), in file order.
std::vector<NetDevStats> parseNetDev(std::string_view text);

// A counter file's number: its first line trimmed, 0 when it is not an
// unsigned decimal, the largest 64-bit value when it has too many digits.
uint64_t parseCounterFile(std::string_view text);

}  // namespace hm::host
