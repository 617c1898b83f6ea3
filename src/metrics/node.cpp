#include "metrics/node.h"

#include <sys/utsname.h>

#include <cctype>
#include <chrono>
#include <ctime>
#include <set>

#include "host/files.h"
#include "host/kernel/diskstats.h"
#include "host/kernel/loadavg.h"
#include "host/kernel/meminfo.h"
#include "host/kernel/mounts.h"
#include "host/kernel/net_dev.h"
#include "host/kernel/os_release.h"
#include "host/kernel/sensor.h"
#include "host/kernel/stat.h"
#include "host/storage.h"
#include "host/text.h"

namespace hm::metrics {
namespace {

using host::Host;

// USER_HZ: the tick of /proc/stat on every Linux architecture that matters.
constexpr double kTicksPerSecond = 100;

bool digitsFrom(std::string_view s, size_t& i) {
    const size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') i++;
    return i > start;
}

bool cpu(ScrapeFiles& files, Families& out) {
    const host::StatFile* s = files.stat();
    if (s == nullptr) return false;
    // The kernel's order of the tick counts, and the mode each one is.
    static const char* const kModes[] = {"user",   "nice", "system",  "idle",
                                         "iowait", "irq",  "softirq", "steal"};
    for (const auto& c : s->cpus) {
        const std::string id(c.name.substr(3));
        for (size_t i = 0; i < 8 && i < c.ticks.size(); i++) {
            out.counter("node_cpu_seconds_total", "Seconds the CPUs spent in each mode.",
                        static_cast<double>(c.ticks[i]) / kTicksPerSecond,
                        {{"cpu", id}, {"mode", kModes[i]}});
        }
        if (c.ticks.size() >= 10) {
            const char* help = "Seconds the CPUs spent in guests (VMs) for each mode.";
            out.counter("node_cpu_guest_seconds_total", help,
                        static_cast<double>(c.ticks[9]) / kTicksPerSecond,
                        {{"cpu", id}, {"mode", "nice"}});
            out.counter("node_cpu_guest_seconds_total", help,
                        static_cast<double>(c.ticks[8]) / kTicksPerSecond,
                        {{"cpu", id}, {"mode", "user"}});
        }
    }
    return true;
}

bool stat(ScrapeFiles& files, Families& out) {
    const host::StatFile* file = files.stat();
    if (file == nullptr) return false;
    const host::StatFile& s = *file;
    const auto d = [](const std::optional<uint64_t>& v) { return static_cast<double>(*v); };
    if (!s.bootTime || !s.contextSwitches || !s.forks || !s.interrupts || !s.running ||
        !s.blocked) {
        return false;
    }
    out.gauge("node_boot_time_seconds", "Node boot time, in unixtime.", d(s.bootTime));
    out.counter("node_context_switches_total", "Total number of context switches.",
                d(s.contextSwitches));
    out.counter("node_forks_total", "Total number of forks.", d(s.forks));
    out.counter("node_intr_total", "Total number of interrupts serviced.", d(s.interrupts));
    out.gauge("node_procs_blocked", "Number of processes blocked waiting for I/O to complete.",
              d(s.blocked));
    out.gauge("node_procs_running", "Number of processes in runnable state.", d(s.running));
    return true;
}

bool meminfo(ScrapeFiles& files, Families& out) {
    const auto text = files.read("/proc/meminfo");
    if (!text) return false;
    const auto fields = host::parseMeminfo(*text);
    if (fields.empty()) return false;
    std::set<std::string> seen;
    for (const auto& f : fields) {
        const std::string name = meminfoMetricName(f.key, f.kB);
        if (!seen.insert(name).second) continue;
        const std::string field = name.substr(std::string_view("node_memory_").size());
        out.gauge(name, "Memory information field " + field + ".",
                  static_cast<double>(f.value) * (f.kB ? 1024.0 : 1.0));
    }
    return true;
}

bool loadavg(ScrapeFiles& files, Families& out) {
    const auto text = files.read("/proc/loadavg");
    if (!text) return false;
    const auto loads = host::parseLoadavg(*text);
    if (loads.size() != 3) return false;
    out.gauge("node_load1", "1m load average.", loads[0]);
    out.gauge("node_load5", "5m load average.", loads[1]);
    out.gauge("node_load15", "15m load average.", loads[2]);
    return true;
}

bool filesystem(ScrapeFiles& files, Families& out) {
    const Host& h = files.host;
    // The mounts of the host's first process: the host's own view, also
    // when the service runs in a mount namespace of its own.
    auto text = files.read("/proc/1/mounts");
    if (!text) text = files.read("/proc/self/mounts");
    if (!text) text = files.read("/proc/mounts");
    if (!text) return false;
    std::set<std::tuple<std::string, std::string, std::string>> seen;
    for (const auto& m : host::parseMounts(*text)) {
        if (excludedMountPoint(m.mountPoint) || excludedFilesystemType(m.type)) continue;
        const std::string device(m.device), type(m.type);
        if (!seen.emplace(device, type, m.mountPoint).second) continue;
        const Labels labels{{"device", device}, {"fstype", type}, {"mountpoint", m.mountPoint}};
        struct statfs st {};
        const bool failed = host::statfsOf(h, m.mountPoint, &st) != 0;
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

bool netdev(ScrapeFiles& files, Families& out) {
    const Host& h = files.host;
    const auto text = files.read("/proc/net/dev");
    if (!text) return false;
    struct Names {
        std::string name, help;
    };
    // node_network_<direction>_<field>_total, "Network device statistic <direction>_<field>."
    static const auto kNames = [] {
        const char* receive[] = {"bytes", "packets", "errs",       "drop",
                                 "fifo",  "frame",   "compressed", "multicast"};
        const char* transmit[] = {"bytes", "packets", "errs",    "drop",
                                  "fifo",  "colls",   "carrier", "compressed"};
        std::vector<Names> names;
        for (const auto& [direction, fields] :
             {std::pair{"receive_", receive}, std::pair{"transmit_", transmit}}) {
            for (size_t i = 0; i < 8; i++) {
                const std::string stat = std::string(direction) + fields[i];
                names.push_back(
                    {"node_network_" + stat + "_total", "Network device statistic " + stat + "."});
            }
        }
        return names;
    }();
    for (const auto& d : host::parseNetDev(*text)) {
        if (d.name == "lo") continue;  // the node exporter's default exclusion, ^lo$
        const Labels labels{{"device", std::string(d.name)}};
        for (size_t i = 0; i < 8; i++) {
            out.counter(kNames[i].name, kNames[i].help, static_cast<double>(d.receive[i]), labels);
            out.counter(kNames[8 + i].name, kNames[8 + i].help, static_cast<double>(d.transmit[i]),
                        labels);
        }
        // Packets the kernel dropped for want of a protocol handler: only
        // the interface's own statistics directory has it.
        const auto nohandler = host::readFile(
            h.path("/sys/class/net/" + std::string(d.name) + "/statistics/rx_nohandler"));
        if (nohandler) {
            out.counter("node_network_receive_nohandler_total",
                        "Network device statistic receive_nohandler.",
                        static_cast<double>(host::parseCounterFile(*nohandler)), labels);
        }
    }
    return true;
}

bool diskstats(ScrapeFiles& files, Families& out) {
    const auto text = files.read("/proc/diskstats");
    if (!text) return false;
    struct Series {
        size_t index;  // into the counters after the name
        const char* name;
        const char* help;
        double scale;
        bool counter;
    };
    // Sectors are 512 bytes and times are milliseconds, whatever the device.
    static const Series kSeries[] = {
        {0, "node_disk_reads_completed_total", "The total number of reads completed successfully.",
         1, true},
        {1, "node_disk_reads_merged_total", "The total number of reads merged.", 1, true},
        {2, "node_disk_read_bytes_total", "The total number of bytes read successfully.", 512,
         true},
        {3, "node_disk_read_time_seconds_total", "The total number of seconds spent by all reads.",
         0.001, true},
        {4, "node_disk_writes_completed_total",
         "The total number of writes completed successfully.", 1, true},
        {5, "node_disk_writes_merged_total", "The number of writes merged.", 1, true},
        {6, "node_disk_written_bytes_total", "The total number of bytes written successfully.", 512,
         true},
        {7, "node_disk_write_time_seconds_total",
         "This is the total number of seconds spent by all writes.", 0.001, true},
        {8, "node_disk_io_now", "The number of I/Os currently in progress.", 1, false},
        {9, "node_disk_io_time_seconds_total", "Total seconds spent doing I/Os.", 0.001, true},
        {10, "node_disk_io_time_weighted_seconds_total",
         "The weighted # of seconds spent doing I/Os.", 0.001, true},
        {11, "node_disk_discards_completed_total",
         "The total number of discards completed successfully.", 1, true},
        {12, "node_disk_discards_merged_total", "The total number of discards merged.", 1, true},
        {13, "node_disk_discarded_sectors_total",
         "The total number of sectors discarded successfully.", 1, true},
        {14, "node_disk_discard_time_seconds_total",
         "This is the total number of seconds spent by all discards.", 0.001, true},
        {15, "node_disk_flush_requests_total",
         "The total number of flush requests completed successfully", 1, true},
        {16, "node_disk_flush_requests_time_seconds_total",
         "This is the total number of seconds spent by all flush requests.", 0.001, true},
    };
    for (const auto& d : host::parseDiskstats(*text)) {
        if (excludedDisk(d.name)) continue;
        const Labels labels{{"device", std::string(d.name)}};
        // Without udev's device database the descriptive labels stay empty,
        // as the node exporter leaves them.
        out.gauge("node_disk_info", "Info of /sys/block/<block_device>.", 1,
                  {{"device", std::string(d.name)},
                   {"major", std::string(d.major)},
                   {"minor", std::string(d.minor)},
                   {"model", ""},
                   {"path", ""},
                   {"revision", ""},
                   {"serial", ""},
                   {"wwn", ""}});
        for (const auto& s : kSeries) {
            if (s.index >= d.counters.size()) continue;
            const double v = static_cast<double>(d.counters[s.index]) * s.scale;
            if (s.counter) {
                out.counter(s.name, s.help, v, labels);
            } else {
                out.gauge(s.name, s.help, v, labels);
            }
        }
    }
    return true;
}

std::string kernelValue(const Host& h, const char* file) {
    return std::string(
        host::trim(host::readFirstLine(h.path(std::string("/proc/sys/kernel/") + file))));
}

bool uname(ScrapeFiles& files, Families& out) {
    const Host& h = files.host;
    // On the real host the system call; on a fixture host the kernel's own
    // copies of the same fields under /proc/sys/kernel.
    std::string sysname, nodename, release, version, domainname, machine;
    if (h.root != "/") {
        sysname = kernelValue(h, "ostype");
        nodename = kernelValue(h, "hostname");
        release = kernelValue(h, "osrelease");
        version = kernelValue(h, "version");
        domainname = kernelValue(h, "domainname");
        machine = kernelValue(h, "arch");
    } else {
        struct utsname u {};
        if (::uname(&u) != 0) return false;
        sysname = u.sysname;
        nodename = u.nodename;
        release = u.release;
        version = u.version;
        domainname = u.domainname;
        machine = u.machine;
    }
    if (sysname.empty() && release.empty()) return false;
    out.gauge("node_uname_info", "Labeled system information as provided by the uname system call.",
              1,
              {{"domainname", domainname},
               {"machine", machine},
               {"nodename", nodename},
               {"release", release},
               {"sysname", sysname},
               {"version", version}});
    return true;
}

bool os(ScrapeFiles& files, Families& out) {
    auto text = files.read("/etc/os-release");
    if (!text) text = files.read("/usr/lib/os-release");
    if (!text) return false;
    const auto fields = host::parseOSRelease(*text);
    const auto value = [&](const char* key) {
        std::string v;
        host::osReleaseValue(fields, key, v);
        return v;
    };
    out.gauge("node_os_info",
              "A metric with a constant '1' value labeled by build_id, id, id_like, image_id, "
              "image_version, name, pretty_name, variant, variant_id, version, version_codename, "
              "version_id.",
              1,
              {{"build_id", value("BUILD_ID")},
               {"id", value("ID")},
               {"id_like", value("ID_LIKE")},
               {"image_id", value("IMAGE_ID")},
               {"image_version", value("IMAGE_VERSION")},
               {"name", value("NAME")},
               {"pretty_name", value("PRETTY_NAME")},
               {"variant", value("VARIANT")},
               {"variant_id", value("VARIANT_ID")},
               {"version", value("VERSION")},
               {"version_codename", value("VERSION_CODENAME")},
               {"version_id", value("VERSION_ID")}});
    // The major.minor part of VERSION_ID ("12", "22.04", "9.3" of "9.3.2").
    const std::string id = value("VERSION_ID");
    size_t i = 0;
    double version = 0;
    if (digitsFrom(id, i)) {
        size_t end = i;
        if (end < id.size() && id[end] == '.') {
            size_t j = end + 1;
            if (digitsFrom(id, j)) end = j;
        }
        host::parseFloat(std::string_view(id).substr(0, end), version);
    }
    out.gauge("node_os_version", "Metric containing the major.minor part of the OS version.",
              version,
              {{"id", value("ID")}, {"id_like", value("ID_LIKE")}, {"name", value("NAME")}});
    return true;
}

bool time(ScrapeFiles& files, Families& out) {
    const Host& h = files.host;
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    out.gauge("node_time_seconds", "System time in seconds since epoch (1970).",
              static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9);
    struct tm local {};
    localtime_r(&now.tv_sec, &local);
    out.gauge("node_time_zone_offset_seconds", "System time zone offset in seconds.",
              static_cast<double>(local.tm_gmtoff),
              {{"time_zone", local.tm_zone != nullptr ? local.tm_zone : ""}});
    const std::string base = h.path("/sys/devices/system/clocksource");
    if (const auto entries = host::listDirectory(base)) {
        for (const auto& e : *entries) {
            if (!e.name.starts_with("clocksource")) continue;
            const std::string device = e.name.substr(11);
            const std::string dir = base + "/" + e.name;
            // The views of words() point into the line: it must outlive them.
            const std::string available = host::readFirstLine(dir + "/available_clocksource");
            for (const auto name : host::words(available)) {
                out.gauge("node_time_clocksource_available_info",
                          "Available clocksources read from '/sys/devices/system/clocksource'.", 1,
                          {{"clocksource", std::string(name)}, {"device", device}});
            }
            const std::string current(
                host::trim(host::readFirstLine(dir + "/current_clocksource")));
            if (!current.empty()) {
                out.gauge("node_time_clocksource_current_info",
                          "Current clocksource read from '/sys/devices/system/clocksource'.", 1,
                          {{"clocksource", current}, {"device", device}});
            }
        }
    }
    return true;
}

// Degrees Celsius from a sensor file holding millidegrees; nullopt when it
// cannot be read or holds no number.
std::optional<double> readCelsius(const std::string& file) {
    const auto text = host::readFile(file);
    double milli;
    if (!text || !host::parseFloat(host::trim(*text), milli)) return std::nullopt;
    return milli / 1000;
}

bool hwmon(ScrapeFiles& files, Families& out) {
    const Host& h = files.host;
    const std::string base = h.path("/sys/class/hwmon");
    const auto chips = host::listDirectory(base);
    if (!chips) return false;
    for (const auto& c : *chips) {
        const std::string dir = base + "/" + c.name;
        std::string chip(host::trim(host::readFirstLine(dir + "/name")));
        if (chip.empty()) chip = c.name;
        const auto files = host::listDirectory(dir);
        if (!files) continue;
        for (const auto& f : *files) {
            if (!f.name.starts_with("temp") || !f.name.ends_with("_input")) continue;
            const auto celsius = readCelsius(dir + "/" + f.name);
            if (!celsius) continue;
            out.gauge("node_hwmon_temp_celsius", "Hardware monitor for temperature (input)",
                      *celsius, {{"chip", chip}, {"sensor", f.name.substr(0, f.name.size() - 6)}});
        }
    }
    return true;
}

bool thermalZone(ScrapeFiles& files, Families& out) {
    const Host& h = files.host;
    const std::string base = h.path("/sys/class/thermal");
    const auto zones = host::listDirectory(base);
    if (!zones) return false;
    for (const auto& z : *zones) {
        if (!z.name.starts_with("thermal_zone")) continue;
        const std::string dir = base + "/" + z.name;
        const auto celsius = readCelsius(dir + "/temp");
        if (!celsius) continue;
        out.gauge("node_thermal_zone_temp", "Zone temperature in Celsius", *celsius,
                  {{"type", std::string(host::trim(host::readFirstLine(dir + "/type")))},
                   {"zone", z.name.substr(12)}});
    }
    return true;
}

}  // namespace

std::optional<std::string> ScrapeFiles::read(std::string_view path) const {
    return host::readFile(host.path(path));
}

const host::StatFile* ScrapeFiles::stat() {
    if (!statRead_) {
        statRead_ = true;
        statText_ = read("/proc/stat");
        if (statText_) stat_ = host::parseStat(*statText_);
    }
    return stat_ ? &*stat_ : nullptr;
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
        return digitsFrom(d, j) && j == d.size();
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
        if (digitsFrom(d, i) && i < d.size() && d[i] == 'n') {
            i++;
            if (digitsFrom(d, i) && i < d.size() && d[i] == 'p') return restDigits(i + 1);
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
        {"cpu", cpu},
        {"diskstats", diskstats},
        {"filesystem", filesystem},
        {"hwmon", hwmon},
        {"loadavg", loadavg},
        {"meminfo", meminfo},
        {"netdev", netdev},
        {"os", os},
        {"stat", stat},
        {"thermal_zone", thermalZone},
        {"time", time},
        {"uname", uname},
    };
    return collectors;
}

}  // namespace hm::metrics
