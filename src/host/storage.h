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

// Filesystem statistics of a mount point through the host. The call runs on
// a thread of its own and is given the host's statfs limit: past it, the
// mount counts as stuck, this and every later call on it fail at once
// (ETIMEDOUT) while one thread waits for the first call to return, and the
// mount is taken again once it has. So a hung mount holds one thread in
// all, never a collection.
int statfsOf(const Host& host, const std::string& mount, struct statfs* st);

struct StatfsAnswer {
    int result = -1;  // statfs's: 0 or -1
    int error = 0;    // errno when -1 (ETIMEDOUT for a stuck mount)
    struct statfs st {};
};
// statfsOf for several mount points at once, under the same rules for each
// (its own limit, a stuck mount failing at once), handed to the workers
// together: a scrape of thousands of mounts costs one hand-off, not one a
// mount. The answers are in the order of the mounts.
std::vector<StatfsAnswer> statfsAll(const Host& host, const std::vector<std::string>& mounts);

}  // namespace hm::host
