// ZFS from the kstat files the SPL module keeps in /proc/spl/kstat/zfs: the
// module-wide statistics (ARC, ABD, dnode, DMU transactions, ZIL, fault
// management, prefetch, vdev cache and mirror), and for each imported pool
// its state, its I/O totals (older releases) and each dataset's reads and
// writes (objset-*).
//
// A kstat file is a header line, then "name type data", then one line per
// statistic; type 4 is an unsigned 64-bit number. Series are untyped and
// named after the statistic, their HELP the kstat's dotted name.

#include <cerrno>
#include <cstdint>
#include <string_view>

#include "host/files.h"
#include "host/text.h"
#include "metrics/node/collectors.h"

namespace hm::metrics {

namespace {

constexpr std::string_view kUint64 = "4";

// The module-wide files, each under its subsystem's name.
constexpr std::pair<const char*, const char*> kModuleFiles[] = {
    {"zfs_abd", "abdstats"},
    {"zfs_arc", "arcstats"},
    {"zfs_dmu_tx", "dmu_tx"},
    {"zfs_dnode", "dnodestats"},
    {"zfs_fm", "fm"},
    {"zfs_vdev_cache", "vdev_cache_stats"},
    {"zfs_vdev_mirror", "vdev_mirror_stats"},
    {"zfs_xuio", "xuio_stats"},
    {"zfs_zfetch", "zfetchstats"},
    {"zfs_zil", "zil"},
};

// A suspended pool (I/O stopped after failures) is one of them, though the
// exporter 1.5 leaves it out and shows such a pool in no state at all.
constexpr const char* kPoolStates[] = {"online",  "degraded", "faulted",  "offline",
                                       "removed", "unavail",  "suspended"};

// A statistic's name as a metric name's last part ("erpt-dropped" ->
// "erpt_dropped").
std::string metricPart(std::string_view name) {
    std::string part(name);
    for (char& c : part) {
        if (c == '-') c = '_';
    }
    return part;
}

bool isHeader(const std::vector<std::string_view>& fields) {
    return fields.size() == 3 && fields[0] == "name" && fields[1] == "type" && fields[2] == "data";
}

// The statistics of a kstat file after its "name type data" header, each
// line's fields (name, type, data, ...) given to add; false when there is
// no header or add refuses a line.
template <typename Add>
bool eachStatistic(std::string_view text, Add add) {
    host::TextLines lines(text);
    bool started = false;
    for (std::string_view line; lines.next(line);) {
        const auto fields = host::words(line);
        if (!started) {
            started = isHeader(fields);
            continue;
        }
        if (fields.size() < 3) continue;
        if (!add(fields)) return false;
    }
    return started;
}

bool parseCount(std::string_view text, uint64_t& value) {
    return host::parseUint(text, value) == host::Parse::ok;
}

bool addModuleFile(const std::string& path, const char* subsystem, Families& out) {
    const auto text = host::readFile(path);
    if (!text) return true;  // a statistic this release does not keep
    const std::string prefix = std::string("node_") + subsystem + "_";
    const std::string help = "kstat.zfs.misc." + path.substr(path.rfind('/') + 1) + ".";
    return eachStatistic(*text, [&](const std::vector<std::string_view>& f) {
        if (f[1] != kUint64) return true;
        uint64_t v = 0;
        if (!parseCount(f[2], v)) return false;
        out.untyped(prefix + metricPart(f[0]), help + std::string(f[0]), static_cast<double>(v));
        return true;
    });
}

// <pool>/io: a header line of twelve or more names starting with "nread",
// then a line of as many numbers.
bool addPoolIo(std::string_view text, const std::string& pool, Families& out) {
    host::TextLines lines(text);
    std::vector<std::string> names;
    for (std::string_view line; lines.next(line);) {
        const auto fields = host::words(line);
        if (names.empty()) {
            if (fields.size() >= 12 && fields[0] == "nread") names.assign(fields.begin(), fields.end());
            continue;
        }
        if (fields.empty()) continue;
        if (fields.size() < names.size()) return false;  // cut short
        for (size_t i = 0; i < names.size(); i++) {
            uint64_t v = 0;
            if (!parseCount(fields[i], v)) return false;
            out.untyped("node_zfs_zpool_" + metricPart(names[i]), "kstat.zfs.misc.io." + names[i],
                        static_cast<double>(v), {{"zpool", pool}});
        }
    }
    return true;
}

// <pool>/objset-*: one dataset's statistics, its name among them.
bool addObjset(std::string_view text, const std::string& pool, Families& out) {
    std::string zpool, dataset;  // unknown until the dataset_name line
    return eachStatistic(text, [&](const std::vector<std::string_view>& f) {
        if (f[0] == "dataset_name") {
            zpool = pool;
            dataset = std::string(f[2]);
            return true;
        }
        if (f[1] != kUint64) return true;
        uint64_t v = 0;
        if (!parseCount(f[2], v)) return false;
        out.untyped("node_zfs_zpool_dataset_" + metricPart(f[0]),
                    "kstat.zfs.misc.objset." + std::string(f[0]), static_cast<double>(v),
                    {{"dataset", dataset}, {"zpool", zpool}});
        return true;
    });
}

void addPoolState(std::string_view text, const std::string& pool, Families& out) {
    std::string state(host::firstLine(text));
    for (char& c : state) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const char* name : kPoolStates) {
        out.gauge("node_zfs_zpool_state", "kstat.zfs.misc.state", state == name ? 1 : 0,
                  {{"state", name}, {"zpool", pool}});
    }
}

}  // namespace

bool collectZfs(ScrapeFiles& files, Families& out) {
    const std::string root = files.host.path("/proc/spl/kstat/zfs");
    const auto entries = host::listDirectory(root);
    if (!entries) return false;  // no ZFS module: no data
    for (const auto& [subsystem, file] : kModuleFiles) {
        if (!addModuleFile(root + "/" + file, subsystem, out)) return false;
    }
    // A pool's directory holds io (older releases), objset-* and state; one
    // that cannot be read while listed is a pool being exported, and the
    // scrape fails rather than show it half.
    for (const auto& pool : *entries) {
        if (!pool.isDirectory) continue;
        const std::string dir = root + "/" + pool.name;
        const auto io = host::readFile(dir + "/io");
        if (io) {
            if (!addPoolIo(*io, pool.name, out)) return false;
        } else if (errno != ENOENT && errno != ENOTDIR) {
            return false;
        }
        const auto contents = host::listDirectory(dir);
        if (!contents) return false;
        for (const auto& f : *contents) {
            if (!f.name.starts_with("objset-")) continue;
            const auto text = host::readFile(dir + "/" + f.name);
            if (!text || !addObjset(*text, pool.name, out)) return false;
        }
        const auto state = host::readFile(dir + "/state");
        if (state) {
            addPoolState(*state, pool.name, out);
        } else if (errno != ENOENT && errno != ENOTDIR) {
            return false;
        }
    }
    return true;
}

}  // namespace hm::metrics
