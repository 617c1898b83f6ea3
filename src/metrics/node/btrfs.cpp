// btrfs filesystems: from /sys/fs/btrfs/<uuid> each filesystem's label,
// global reserve and, per block group type (data, metadata, system) and
// profile, the space allocated and used; from the btrfs ioctls on a mount
// point of each, its devices' sizes, unused space and I/O error counters
// (where no mount point can be asked, the device sizes sysfs gives).

#include <cstdint>
#include <map>
#include <optional>
#include <set>

#include "host/files.h"
#include "host/kernel/btrfs.h"
#include "host/kernel/mounts.h"
#include "host/text.h"
#include "host/unique_fd.h"
#include "metrics/node/collectors.h"

namespace hm::metrics {

namespace {

// sysfs counts a device's size in 512-byte sectors, whatever its blocks.
constexpr uint64_t kSectorBytes = 512;

// A number file under the filesystem's open directory; 0 when absent or no
// number.
uint64_t readNumber(int dir, const std::string& name) {
    const auto text = host::readAttributeAt(dir, name.c_str());
    uint64_t v = 0;
    if (!text || host::parseUint(*text, v) != host::Parse::ok) return 0;
    return v;
}

// Bytes of raw space per byte stored, by profile.
double allocationRatio(std::string_view profile, double devices) {
    if (profile == "single" || profile == "raid0") return 1;
    if (profile == "dup" || profile == "raid1" || profile == "raid10") return 2;
    // Three and four copies (kernel 5.5); the exporter 1.5 says 0.
    if (profile == "raid1c3") return 3;
    if (profile == "raid1c4") return 4;
    if (profile == "raid5") return devices / (devices - 1);
    if (profile == "raid6") return devices / (devices - 2);
    return 0;
}

// The filesystems the ioctls can ask, by fsid: one mount point of each
// btrfs filesystem in the host's mount table.
std::map<std::string, host::BtrfsFilesystem> askMounted(ScrapeFiles& files) {
    std::map<std::string, host::BtrfsFilesystem> found;
    const std::string* text = files.mountTable();
    if (!text) return found;
    std::set<std::string_view> devices;
    for (const auto& m : host::parseMounts(*text)) {
        if (m.type != "btrfs" || devices.contains(m.device)) continue;
        auto fs = host::btrfsFilesystem(files.host.rootPath(files.host.mountPoint(m.mountPoint)));
        if (!fs || found.contains(fs->fsid)) continue;
        devices.insert(m.device);
        std::string fsid = fs->fsid;
        found.emplace(std::move(fsid), std::move(*fs));
    }
    return found;
}

void addDevices(const host::BtrfsFilesystem& fs, const std::string& uuid, Families& out) {
    static const char* const kErrorTypes[] = {"write", "read", "flush", "corruption", "generation"};
    for (const auto& d : fs.devices) {
        const std::string device = d.path.substr(d.path.rfind('/') + 1);
        const Labels labels{{"btrfs_dev_uuid", d.uuid}, {"device", device}, {"uuid", uuid}};
        out.gauge("node_btrfs_device_size_bytes", "Size of a device that is part of the filesystem.",
                  static_cast<double>(d.totalBytes), labels);
        // Unsigned as the kernel's figures: a used count past the total
        // wraps as the exporter's does.
        out.gauge("node_btrfs_device_unused_bytes",
                  "Unused bytes unused on a device that is part of the filesystem.",
                  static_cast<double>(d.totalBytes - d.usedBytes), labels);
        for (size_t i = 0; i < 5; i++) {
            out.counter("node_btrfs_device_errors_total", "Errors reported for the device",
                        static_cast<double>(d.errors[i]),
                        {{"btrfs_dev_uuid", d.uuid}, {"device", device}, {"type", kErrorTypes[i]}, {"uuid", uuid}});
        }
    }
}

}  // namespace

bool collectBtrfs(ScrapeFiles& files, Families& out) {
    const std::string root = files.host.path("/sys/fs/btrfs");
    const auto entries = host::listDirectory(root);
    if (!entries) return true;  // no btrfs in this kernel: nothing to report
    // Asked once, and only when there is a filesystem to match.
    std::optional<std::map<std::string, host::BtrfsFilesystem>> mounted;
    for (const auto& e : *entries) {
        // Filesystems are named by UUID; "features" is the module's own.
        if (e.name.find('-') == std::string::npos) continue;
        const std::string dir = root + "/" + e.name;
        const host::UniqueFd fsDir(host::openDirectory(dir));
        const int fd = fsDir.get();
        std::string uuid = host::readAttributeAt(fd, "metadata_uuid").value_or("");
        if (uuid.empty()) uuid = e.name;
        const auto deviceNames = host::listDirectoryAt(fd, "devices");
        const double deviceCount = deviceNames ? static_cast<double>(deviceNames->size()) : 0;

        out.gauge("node_btrfs_info", "Filesystem information", 1,
                  {{"label", host::readAttributeAt(fd, "label").value_or("")}, {"uuid", uuid}});
        out.gauge("node_btrfs_global_rsv_size_bytes", "Size of global reserve.",
                  static_cast<double>(readNumber(fd, "allocation/global_rsv_size")), {{"uuid", uuid}});
        for (const char* type : {"data", "metadata", "system"}) {
            const std::string group = std::string("allocation/") + type;
            const auto profiles = host::listDirectoryAt(fd, group.c_str());
            if (!profiles) return false;  // every mounted filesystem has all three
            out.gauge("node_btrfs_reserved_bytes", "Amount of space reserved for a data type",
                      static_cast<double>(readNumber(fd, group + "/bytes_reserved")),
                      {{"block_group_type", type}, {"uuid", uuid}});
            for (const auto& p : *profiles) {
                if (!p.isDirectory) continue;
                const Labels labels{{"block_group_type", type}, {"mode", p.name}, {"uuid", uuid}};
                out.gauge("node_btrfs_used_bytes", "Amount of used space by a layout/data type",
                          static_cast<double>(readNumber(fd, group + "/" + p.name + "/used_bytes")), labels);
                out.gauge("node_btrfs_size_bytes", "Amount of space allocated for a layout/data type",
                          static_cast<double>(readNumber(fd, group + "/" + p.name + "/total_bytes")), labels);
                out.gauge("node_btrfs_allocation_ratio", "Data allocation ratio for a layout/data type",
                          allocationRatio(p.name, deviceCount), labels);
            }
        }

        if (!mounted) mounted = askMounted(files);
        std::string fsid = uuid;
        std::erase(fsid, '-');
        const auto fs = mounted->find(fsid);
        if (fs != mounted->end()) {
            addDevices(fs->second, uuid, out);
            continue;
        }
        for (const auto& d : deviceNames.value_or(std::vector<host::DirEntry>{})) {
            out.gauge("node_btrfs_device_size_bytes", "Size of a device that is part of the filesystem.",
                      static_cast<double>(kSectorBytes * readNumber(fd, "devices/" + d.name + "/size")),
                      {{"device", d.name}, {"uuid", uuid}});
        }
    }
    return true;
}

}  // namespace hm::metrics
