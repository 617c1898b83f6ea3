#pragma once

#include <cstdint>

#include "host/host.h"

namespace hm::host {

struct MemoryMetrics {
    uint64_t TotalBytes = 0;
    uint64_t UsedBytes = 0;
    uint64_t FreeBytes = 0;  // the available figure, not MemFree
    double UsedPercent = 0;
};

// Fails only when /proc/meminfo cannot be opened.
WithError<MemoryMetrics> readMemory(const Host& host);

}  // namespace hm::host
