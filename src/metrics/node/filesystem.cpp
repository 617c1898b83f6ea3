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
    // Mounts are de-duplicated on device, type and translated mount point, so an identical triple
    // listed twice yields one set of series.
    std::set<std::tuple<std::string, std::string, std::string>> seen;
    const Settings& settings = files.settings;
    struct Listed {
        std::string_view device, type, options;
    };
    std::vector<Listed> listed;
    std::vector<std::string> mountPoints;
    const auto table = host::parseMounts(*text);
    for (const auto& m : table) {
        // Mount points as seen from the root filesystem (a container sees
        // the host's "/boot" as "/host/boot").
        std::string mountPoint = h.mountPoint(m.mountPoint);
        // The exclusion patterns are tested against the translated mount point, not the raw table
        // entry.
        if (settings.mountPointsExclude.matches(mountPoint) ||
            settings.fsTypesExclude.matches(m.type)) {
            continue;
        }
        if (!seen.emplace(std::string(m.device), std::string(m.type), mountPoint).second) continue;
        // listed holds views into the mount table text, and mountPoints runs in parallel with it,
        // index for index.
        listed.push_back({m.device, m.type, m.options});
        mountPoints.push_back(std::move(mountPoint));
    }
    // Every mount's statistics asked for at once.
    const std::vector<host::StatfsAnswer> answers = host::statfsAll(h, mountPoints);
    for (size_t i = 0; i < listed.size(); i++) {
        const Listed& m = listed[i];
        const struct statfs& st = answers[i].st;
        // A nonzero result sets the error gauge to 1 and skips every other series for that mount.
        const bool failed = answers[i].result != 0;
        const Labels labels{{"device", std::string(m.device)},
                            {"fstype", std::string(m.type)},
                            {"mountpoint", std::move(mountPoints[i])}};
        out.gauge("node_filesystem_device_error",
                  "Whether an error occurred while getting statistics for the given device.",
                  failed ? 1 : 0, labels);
        if (failed) continue;
        bool readonly = false;
        std::string_view opts = m.options;
        // Compares each comma-separated option whole against "ro": "ro,relatime" gives 1, while
        // "rw,rootcontext=x" gives 0.
        while (!opts.empty()) {
            const size_t comma = opts.find(',');
            if (opts.substr(0, comma) == "ro") readonly = true;
            if (comma == std::string_view::npos) break;
            opts.remove_prefix(comma + 1);
        }
        // Byte figures are block counts times f_bsize; for example, 1000 blocks of 4096 bytes give
        // 4096000 bytes.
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
