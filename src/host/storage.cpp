#include "host/storage.h"

#include <cerrno>
#include <cstring>
#include <set>

#include "host/files.h"
#include "host/text.h"

namespace hm::host {
namespace {

bool excludedType(std::string_view t) {
    for (const char* x : {"tmpfs", "devtmpfs", "squashfs", "overlay", "aufs", "proc", "sysfs",
                          "devpts", "cgroup"}) {
        if (t == x) return true;
    }
    return false;
}

int callStatfs(const Host& host, const std::string& mount, struct statfs* st) {
    const std::string p = host.path(mount);
    if (host.statfs) return host.statfs(p, st);
    return ::statfs(p.c_str(), st);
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

std::string decodeMountPath(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); i++) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view code = field.substr(i + 1, 3);
            char c = 0;
            if (code == "040")
                c = ' ';
            else if (code == "011")
                c = '\t';
            else if (code == "012")
                c = '\n';
            else if (code == "134")
                c = '\\';
            if (c != 0) {
                out += c;
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

WithError<std::vector<StorageMetrics>> readStorage(const Host& host) {
    WithError<std::vector<StorageMetrics>> result;
    struct statfs st {};
    if (callStatfs(host, "/", &st) != 0) {
        result.error = std::string("statfs /: ") + std::strerror(errno);
        return result;
    }
    result.value.push_back(figures("/", st));
    return result;
}

WithError<std::vector<StorageMetrics>> readAllStorage(const Host& host) {
    LineReader reader(host.path("/proc/mounts"));
    if (!reader.opened()) return readStorage(host);
    WithError<std::vector<StorageMetrics>> result;
    std::set<std::string> seen;
    std::string_view line;
    while (reader.next(line)) {
        const auto w = words(line);
        if (w.size() < 3) continue;
        if (!w[0].starts_with("/dev/")) continue;
        if (excludedType(w[2])) continue;
        std::string mount = decodeMountPath(w[1]);
        // Marked before the statistics call: a failing or empty mount point
        // still hides later lines with the same path.
        if (!seen.insert(mount).second) continue;
        struct statfs st {};
        if (callStatfs(host, mount, &st) != 0) continue;
        StorageMetrics m = figures(std::move(mount), st);
        if (m.TotalBytes == 0) continue;
        result.value.push_back(std::move(m));
    }
    if (result.value.empty()) return readStorage(host);
    return result;
}

}  // namespace hm::host
