// The scrape's files, the collector table, and the node exporter's naming
// and exclusion rules that more than one collector or the tests use.

#include "metrics/node.h"

#include <set>

#include "host/files.h"
#include "host/kernel/sensor.h"
#include "host/kernel/stat.h"
#include "metrics/node/collectors.h"

namespace hm::metrics {

std::optional<std::string> ScrapeFiles::read(std::string_view path) const {
    // Every file a collector reads here holds something on a working host:
    // an empty one is a failed read (its collector reports failure), not a
    // host with nothing to report.
    auto text = host::readFile(host.path(path));
    if (text && text->empty()) return std::nullopt;
    return text;
}

const host::StatFile* ScrapeFiles::stat() {
    if (!statRead_) {
        statRead_ = true;
        statText_ = read("/proc/stat");
        if (statText_) stat_ = host::parseStat(*statText_);
    }
    return stat_ ? &*stat_ : nullptr;
}

std::optional<double> readCelsius(const std::string& file) {
    const auto text = host::readFile(file);
    return text ? host::parseMillidegrees(*text) : std::nullopt;
}

std::string meminfoMetricName(std::string_view key, bool kB) {
    std::string field;
    for (const char c : key) {
        if (c == '(') {
            field += '_';
        } else if (c != ')') {
            field += c;
        }
    }
    return "node_memory_" + field + (kB ? "_bytes" : "");
}

bool excludedDisk(std::string_view d) {
    // ^(ram|loop|fd|(h|s|v|xv)d[a-z]|nvme\d+n\d+p)\d+$
    size_t i = 0;
    const auto restDigits = [&](size_t at) {
        size_t j = at;
        return skipDigits(d, j) && j == d.size();
    };
    for (const char* p : {"ram", "loop", "fd"}) {
        if (d.starts_with(p) && restDigits(std::string_view(p).size())) return true;
    }
    for (const char* p : {"hd", "sd", "vd", "xvd"}) {
        const size_t n = std::string_view(p).size();
        if (d.starts_with(p) && d.size() > n && d[n] >= 'a' && d[n] <= 'z' && restDigits(n + 1)) {
            return true;
        }
    }
    if (d.starts_with("nvme")) {
        i = 4;
        if (skipDigits(d, i) && i < d.size() && d[i] == 'n') {
            i++;
            if (skipDigits(d, i) && i < d.size() && d[i] == 'p') return restDigits(i + 1);
        }
    }
    return false;
}

bool excludedMountPoint(std::string_view m) {
    // Debian's default:
    // ^/(dev|proc|run|sys|mnt|media|var/lib/docker/.+|var/lib/containers/storage/.+)($|/)
    for (const std::string_view p : {"/dev", "/proc", "/run", "/sys", "/mnt", "/media"}) {
        if (m == p || (m.starts_with(p) && m.size() > p.size() && m[p.size()] == '/')) return true;
    }
    for (const std::string_view p : {"/var/lib/docker/", "/var/lib/containers/storage/"}) {
        if (m.starts_with(p) && m.size() > p.size()) return true;
    }
    return false;
}

bool excludedFilesystemType(std::string_view t) {
    static const std::set<std::string_view> kTypes = {
        "autofs",     "binfmt_misc", "bpf",       "cgroup",   "cgroup2",   "configfs",
        "debugfs",    "devpts",      "devtmpfs",  "fusectl",  "hugetlbfs", "iso9660",
        "mqueue",     "nsfs",        "overlay",   "proc",     "procfs",    "pstore",
        "rpc_pipefs", "securityfs",  "selinuxfs", "squashfs", "sysfs",     "tracefs"};
    return kTypes.count(t) != 0;
}

const std::vector<Collector>& nodeCollectors() {
    static const std::vector<Collector> collectors = {
        {"cpu", collectCpu},
        {"diskstats", collectDiskstats},
        {"filesystem", collectFilesystem},
        {"hwmon", collectHwmon},
        {"loadavg", collectLoadavg},
        {"meminfo", collectMeminfo},
        {"netdev", collectNetdev},
        {"os", collectOs},
        {"stat", collectStat},
        {"thermal_zone", collectThermalZone},
        {"time", collectTime},
        {"uname", collectUname},
    };
    return collectors;
}

}  // namespace hm::metrics
