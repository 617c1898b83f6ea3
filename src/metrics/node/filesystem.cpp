// Size, free space and file nodes of every mounted filesystem the node exporter would list.

#include <set>
#include <tuple>

#include "host/kernel/mounts.h"
#include "host/storage.h"
#include "metrics/node/collectors.h"

namespace hm::metrics {

bool collectFilesystem(ScrapeFiles& files, Families& out) {
    const Host& h = files.host;
    const std::string* text = files.mountTable();
    if (!text) return false;
    std::set<std::tuple<std::string, std::string, std::string>> seen;
    const Settings& settings = files.settings;
    for (const auto& m : host::parseMounts(*text)) {
        // Mount points as seen from the root filesystem (a container sees
        // the host's "/boot" as "/host/boot").
        std::string mountPoint = h.mountPoint(m.mountPoint);
        if (settings.mountPointsExclude.matches(mountPoint) ||
            settings.fsTypesExclude.matches(m.type)) {
            continue;
        }
        const std::string device(m.device), type(m.type);
        if (!seen.emplace(device, type, mountPoint).second) continue;
        struct statfs st {};
        const bool failed = host::statfsOf(h, mountPoint, &st) != 0;
        const Labels labels{{"device", device}, {"fstype", type}, {"mountpoint", std::move(mountPoint)}};
        out.gauge("node_filesystem_device_error",
                  "Whether an error occurred while getting statistics for the given device.",
                  failed ? 1 : 0, labels);
        if (failed) continue;
        bool readonly = false;
        std::string_view opts = m.options;
        while (!opts.empty()) {
            const size_t comma = opts.find(',');
            if (opts.substr(0, comma) == "ro") readonly = true;
            if (comma == std::string_view::npos) break;
            opts.remove_prefix(comma + 1);
        }
        const double bsize = static_cast<double>(st.f_bsize);
        out.gauge("node_filesystem_avail_bytes",
                  "Filesystem space available to non-root users in bytes.",
                  static_cast<double>(st.f_bavail) * bsize, labels);
        out.gauge("node_filesystem_files", "Filesystem total file nodes.",
                  static_cast<double>(st.f_files), labels);
        out.gauge("node_filesystem_files_free", "Filesystem total free file nodes.",
                  static_cast<double>(st.f_ffree), labels);
        out.gauge("node_filesystem_free_bytes", "Filesystem free space in bytes.",
                  static_cast<double>(st.f_bfree) * bsize, labels);
        out.gauge("node_filesystem_readonly", "Filesystem read-only status.", readonly ? 1 : 0,
                  labels);
        out.gauge("node_filesystem_size_bytes", "Filesystem size in bytes.",
                  static_cast<double>(st.f_blocks) * bsize, labels);
    }
    return true;
}

}  // namespace hm::metrics
