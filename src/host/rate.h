#pragma once
// The one rate step of every sampled figure: two readings of an unsigned
// 64-bit counter, their difference taken in unsigned arithmetic, then
// converted to a double.

#include <cstdint>

namespace hm::host {

// after - before, wrapping like the kernel's own counters.
inline double counterDelta(uint64_t before, uint64_t after) {
    return static_cast<double>(after - before);
}

// The same, but 0 when the counter went down (an interface re-created,
// counters reset, another device chosen): no rate rather than a wrapped one.
inline double risingDelta(uint64_t before, uint64_t after) {
    return after < before ? 0.0 : counterDelta(before, after);
}

}  // namespace hm::host
