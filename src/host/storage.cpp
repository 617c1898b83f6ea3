#include "host/storage.h"

#include <cerrno>
#include <cstring>
#include <set>

#include "host/files.h"
#include "host/kernel/mounts.h"

namespace hm::host {
namespace {

bool excludedType(std::string_view t) {
    for (const char* x : {"tmpfs", "devtmpfs", "squashfs", "overlay", "aufs", "proc", "sysfs",
                          "devpts", "cgroup"}) {
        if (t == x) return true;
    }
    return false;
}

StorageMetrics figures(std::string mount, const struct statfs& st) {
    StorageMetrics m;
    m.Mount = std::move(mount);
    const auto bsize = static_cast<uint64_t>(st.f_bsize);
    m.TotalBytes = bsize * static_cast<uint64_t>(st.f_blocks);
    m.FreeBytes = bsize * static_cast<uint64_t>(st.f_bfree);
    m.UsedBytes = bsize * (static_cast<uint64_t>(st.f_blocks) - static_cast<uint64_t>(st.f_bfree));
    if (m.TotalBytes != 0) {
        m.UsedPercent =
            round(static_cast<double>(m.UsedBytes) / static_cast<double>(m.TotalBytes) * 100, 2);
    }
    return m;
}

}  // namespace

int statfsOf(const Host& host, const std::string& mount, struct statfs* st) {
    const std::string p = host.path(mount);
    if (host.statfs) return host.statfs(p, st);
    return ::statfs(p.c_str(), st);
}

WithError<std::vector<StorageMetrics>> readStorage(const Host& host) {
    WithError<std::vector<StorageMetrics>> result;
    struct statfs st {};
    if (statfsOf(host, "/", &st) != 0) {
        result.error = std::string("statfs /: ") + std::strerror(errno);
        return result;
    }
    result.value.push_back(figures("/", st));
    return result;
}

WithError<std::vector<StorageMetrics>> readAllStorage(const Host& host) {
    const auto text = readFile(host.path("/proc/mounts"));
    if (!text) return readStorage(host);
    WithError<std::vector<StorageMetrics>> result;
    std::set<std::string> seen;
    for (auto& entry : parseMounts(*text)) {
        if (!entry.device.starts_with("/dev/")) continue;
        if (excludedType(entry.type)) continue;
        // Marked before the statistics call: a failing or empty mount point
        // still hides later lines with the same path.
        if (!seen.insert(entry.mountPoint).second) continue;
        struct statfs st {};
        if (statfsOf(host, entry.mountPoint, &st) != 0) continue;
        StorageMetrics m = figures(std::move(entry.mountPoint), st);
        if (m.TotalBytes == 0) continue;
        result.value.push_back(std::move(m));
    }
    if (result.value.empty()) return readStorage(host);
    return result;
}

}  // namespace hm::host
