#pragma once
// A mounted btrfs filesystem's devices as the kernel tracks them, through
// the btrfs ioctls on its mount point: each device's size, allocation and
// I/O error counters (what `btrfs device stats` shows).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hm::host {

struct BtrfsDevice {
    std::string path;  // the block device, as the filesystem opened it
    std::string uuid;  // the device's own UUID, dashed
    uint64_t totalBytes = 0;
    uint64_t usedBytes = 0;
    // write, read, flush, corruption and generation errors
    uint64_t errors[5] = {};
};

struct BtrfsFilesystem {
    std::string fsid;  // 32 hex digits, no dashes
    std::vector<BtrfsDevice> devices;
};

// nullopt when the path is no btrfs mount point or a device cannot be
// asked (too few rights among the causes).
std::optional<BtrfsFilesystem> btrfsFilesystem(const std::string& mountPoint);

}  // namespace hm::host
