// The scrape's files, the collector table, and the node exporter's naming
// and exclusion rules that more than one collector or the tests use.

#include "metrics/node.h"

#include <algorithm>
#include <cerrno>

#include "host/files.h"
#include "host/kernel/sensor.h"
#include "host/kernel/stat.h"
#include "host/text.h"
#include "metrics/node/collectors.h"
#include "metrics/text_format.h"

namespace hm::metrics {

// host.path maps the path before reading, so collectors name files as they appear on the host.
std::optional<std::string> ScrapeFiles::read(std::string_view path) const {
    // Every file a collector reads here holds something on a working host:
    // an empty one is a failed read (its collector reports failure), not a
    // host with nothing to report.
    auto text = host::readFile(host.path(path));
    // An empty file becomes nullopt, the same as a failed read.
    if (text && text->empty()) return std::nullopt;
    return text;
}

// Reads and parses /proc/stat once per ScrapeFiles. The flag is set first, so a failed read is not
// retried by later collectors, and each of them gets nullptr.
const host::StatFile* ScrapeFiles::stat() {
    if (!statRead_) {
        statRead_ = true;
        statText_ = read("/proc/stat");
        if (statText_) stat_ = host::parseStat(*statText_);
    }
    return stat_ ? &*stat_ : nullptr;
}

const std::string* ScrapeFiles::mountTable() {
    if (!mountsRead_) {
        mountsRead_ = true;
        // Tries /proc/1/mounts, then /proc/self/mounts, then /proc/mounts, keeping the first that
        // reads non-empty; this too is done once.
        mounts_ = read("/proc/1/mounts");
        if (!mounts_) mounts_ = read("/proc/self/mounts");
        if (!mounts_) mounts_ = read("/proc/mounts");
    }
    return mounts_ ? &*mounts_ : nullptr;
}

const std::vector<host::LinkStats>* ScrapeFiles::linkDump() {
    if (!linksRead_) {
        linksRead_ = true;
        // Dumped once per scrape and shared; a failed dump stays nullptr for all callers.
        links_ = host::dumpLinkStats();
    }
    return links_ ? &*links_ : nullptr;
}

std::optional<double> readCelsius(const std::string& file) {
    const auto text = host::readFile(file);
    // nullopt when the file cannot be read; otherwise whatever parseMillidegrees makes of the
    // text.
    return text ? host::parseMillidegrees(*text) : std::nullopt;
}

UintAttribute readUintAttribute(const std::string& path) {
    const auto text = host::readAttribute(path);
    if (!text) {
        // The failure is classed by the errno left by the failed read: a missing file, denied
        // permission, or any other error.
        if (errno == ENOENT) return {UintAttribute::absent};
        if (errno == EACCES || errno == EPERM) return {UintAttribute::denied};
        return {UintAttribute::unreadable};
    }
    UintAttribute a{UintAttribute::ok};
    // Text that does not parse as an unsigned number is reported as malformed, not as zero.
    if (host::parseUint(*text, a.value) != host::Parse::ok) return {UintAttribute::malformed};
    return a;
}

bool readStatistics(int directory, std::span<const char* const> names,
                    std::vector<uint64_t>& values) {
    std::vector<host::AttributeText> read;
    host::readAttributesAt(directory, names, read);
    // read is indexed by name, one entry per name. Attributes that could not be read stay 0, but
    // one that reads and fails to parse fails the whole call.
    values.assign(names.size(), 0);
    for (size_t i = 0; i < names.size(); i++) {
        if (!read[i].text) continue;
        const auto n = parseGoUint(*read[i].text);
        if (!n) return false;
        values[i] = *n;
    }
    return true;
}

// Parentheses become an underscore or vanish, and kB adds a unit suffix with no scaling here:
// "Active(anon)" gives "node_memory_Active_anon_bytes".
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

const std::vector<Collector>& nodeCollectors() {
    // collect runs collectors in this order, so it is also the order of their families in the
    // output. Only the textfile entry carries a third value.
    static const std::vector<Collector> collectors = {
        {"arp", collectArp},
        {"bcache", collectBcache},
        {"bonding", collectBonding},
        {"btrfs", collectBtrfs},
        {"conntrack", collectConntrack},
        {"cpu", collectCpu},
        {"cpufreq", collectCpufreq},
        {"diskstats", collectDiskstats},
        {"dmi", collectDmi},
        {"edac", collectEdac},
        {"entropy", collectEntropy},
        {"fibrechannel", collectFibrechannel},
        {"filefd", collectFilefd},
        {"filesystem", collectFilesystem},
        {"hwmon", collectHwmon},
        {"infiniband", collectInfiniband},
        {"ipvs", collectIpvs},
        {"loadavg", collectLoadavg},
        {"mdadm", collectMdadm},
        {"meminfo", collectMeminfo},
        {"netclass", collectNetclass},
        {"netdev", collectNetdev},
        {"netstat", collectNetstat},
        {"nfs", collectNfs},
        {"nfsd", collectNfsd},
        {"nvme", collectNvme},
        {"os", collectOs},
        {"powersupplyclass", collectPowersupplyclass},
        {"pressure", collectPressure},
        {"rapl", collectRapl},
        {"schedstat", collectSchedstat},
        {"selinux", collectSelinux},
        {"sockstat", collectSockstat},
        {"softnet", collectSoftnet},
        {"stat", collectStat},
        {"systemd", collectSystemd},
        {"tapestats", collectTapestats},
        {"textfile", collectTextfile, true},
        {"thermal_zone", collectThermalZone},
        {"time", collectTime},
        {"timex", collectTimex},
        {"udp_queues", collectUdpQueues},
        {"uname", collectUname},
        {"vmstat", collectVmstat},
        {"zfs", collectZfs},
        {"xfs", collectXfs},
    };
    return collectors;
}

}  // namespace hm::metrics

namespace hm::metrics {

// A linear search of the static table; the pointer stays valid for the program's life, and it is
// nullptr for an unknown name.
const Collector* findCollector(std::string_view name) {
    const auto& all = nodeCollectors();
    const auto it =
        std::find_if(all.begin(), all.end(), [&](const Collector& c) { return c.name == name; });
    return it == all.end() ? nullptr : &*it;
}

}  // namespace hm::metrics
