#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"

namespace hm::host {

struct StorageMetrics {
    std::string Mount;
    uint64_t TotalBytes = 0;
    uint64_t UsedBytes = 0;
    uint64_t FreeBytes = 0;
    double UsedPercent = 0;
};

// Every block-device filesystem of /proc/mounts, once per mount point; the
// root filesystem alone when none qualifies.
WithError<std::vector<StorageMetrics>> readAllStorage(const Host& host);
// The root filesystem; fails only when its statistics cannot be read.
WithError<std::vector<StorageMetrics>> readStorage(const Host& host);

// Filesystem statistics of a mount point through the host.
int statfsOf(const Host& host, const std::string& mount, struct statfs* st);

}  // namespace hm::host
