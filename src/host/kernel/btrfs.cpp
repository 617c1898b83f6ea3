/*
 * Queries a mounted btrfs filesystem through ioctls on a descriptor of its mount point: FS_INFO
 * for the filesystem id and device count, then DEV_INFO and GET_DEV_STATS for each device id. Any
 * failure other than a device id that does not exist turns the whole answer into nullopt. The
 * descriptor is held by a UniqueFd for the length of the call.
 */
#include "host/kernel/btrfs.h"

#include <fcntl.h>
#include <linux/btrfs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "host/unique_fd.h"

namespace hm::host {

namespace {

// Two lowercase digits per byte, high nibble first. With dashed, a dash goes before bytes 4, 6, 8
// and 10, which lays 16 bytes out as 8-4-4-4-12 digits.
std::string hex(const uint8_t* bytes, size_t size, bool dashed) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; i++) {
        if (dashed && (i == 4 || i == 6 || i == 8 || i == 10)) out += '-';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

int ioctlRetrying(int fd, unsigned long request, void* arg) {
    int rc;
    do {
        rc = ::ioctl(fd, request, arg);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

}  // namespace

std::optional<BtrfsFilesystem> btrfsFilesystem(const std::string& mountPoint) {
    const UniqueFd owned(::open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
    const int fd = owned.get();
    if (fd < 0) return std::nullopt;
    btrfs_ioctl_fs_info_args info{};
    // A path that is not a btrfs mount point fails here.
    if (ioctlRetrying(fd, BTRFS_IOC_FS_INFO, &info) != 0) return std::nullopt;
    BtrfsFilesystem fs;
    fs.fsid = hex(info.fsid, sizeof info.fsid, false);
    // Device ids need not start at 1 nor run without gaps (a removed or
    // replaced device leaves one): ask every id up to the largest.
    for (uint64_t id = 0; id <= info.max_id && fs.devices.size() < info.num_devices; id++) {
        // 4 KiB each: kept off the stack of a handler thread.
        auto dev = std::make_unique<btrfs_ioctl_dev_info_args>();
        dev->devid = id;
        if (ioctlRetrying(fd, BTRFS_IOC_DEV_INFO, dev.get()) != 0) {
            // ENODEV marks an id without a device; any other error ends the query.
            if (errno == ENODEV) continue;
            return std::nullopt;
        }
        auto stats = std::make_unique<btrfs_ioctl_get_dev_stats>();
        stats->devid = id;
        // Asks for every counter this header knows; the kernel writes back in nr_items how many it
        // filled.
        stats->nr_items = BTRFS_DEV_STAT_VALUES_MAX;
        if (ioctlRetrying(fd, BTRFS_IOC_GET_DEV_STATS, stats.get()) != 0) return std::nullopt;
        BtrfsDevice d;
        d.path.assign(reinterpret_cast<const char*>(dev->path),
                      strnlen(reinterpret_cast<const char*>(dev->path), sizeof dev->path));
        d.uuid = hex(dev->uuid, sizeof dev->uuid, true);
        d.totalBytes = dev->total_bytes;
        d.usedBytes = dev->bytes_used;
        // Items the kernel did not fill stay 0.
        for (size_t i = 0; i < 5 && i < stats->nr_items; i++) d.errors[i] = stats->values[i];
        fs.devices.push_back(std::move(d));
    }
    return fs;
}

}  // namespace hm::host
