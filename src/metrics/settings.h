#pragma once
// What the node exporter's command line sets for the exposition: which
// collectors run, their device and mount filters, their switches and the
// textfile directory. Built once at start-up, read by every scrape.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace hm::metrics {

// A regular expression of the node exporter's flags, in its syntax (Go's
// regexp, which is RE2's), matched anywhere in a text unless anchored.
// Compiled on first use, so an idle service holds none; copies share it.
class Pattern {
  public:
    explicit Pattern(std::string text);
    // Matching a whole name only, as the exporter anchors its unit patterns.
    static Pattern whole(std::string_view text);
    Pattern(const Pattern&);
    Pattern(Pattern&&) noexcept;
    Pattern& operator=(const Pattern&);
    Pattern& operator=(Pattern&&) noexcept;
    ~Pattern();
    // Why the text does not compile ("missing ): (" and the like); empty
    // when it does.
    static std::string check(const std::string& text);
    bool matches(std::string_view s) const;
    const std::string& text() const { return text_; }

  private:
    struct Compiled;
    std::string text_;
    std::shared_ptr<Compiled> compiled_;
};

// A collector's device filter: a device is taken when it matches include
// (if given) and does not match exclude (if given); the node exporter
// refuses both at once.
struct DeviceFilter {
    std::optional<Pattern> include, exclude;
    bool ignored(std::string_view device) const;
};

// The node exporter 1.5's collectors as Debian builds it: every name its
// command line takes, whether it runs by default, and whether this build
// has it.
struct CollectorName {
    const char* name;
    bool onByDefault;
    bool built;
};
const std::vector<CollectorName>& knownCollectors();

// The node exporter's defaults, as Debian builds it.
inline constexpr const char* kDiskstatsDeviceExclude =
    "^(ram|loop|fd|(h|s|v|xv)d[a-z]|nvme\\d+n\\d+p)\\d+$";
inline constexpr const char* kMountPointsExclude =
    "^/(dev|proc|run|sys|mnt|media|var/lib/docker/.+|var/lib/containers/storage/.+)($|/)";
inline constexpr const char* kFsTypesExclude =
    "^(autofs|binfmt_misc|bpf|cgroup2?|configfs|debugfs|devpts|devtmpfs|fusectl|hugetlbfs|"
    "iso9660|mqueue|nsfs|overlay|proc|procfs|pstore|rpc_pipefs|securityfs|selinuxfs|squashfs|"
    "sysfs|tracefs)$";
inline constexpr const char* kNetdevDeviceExclude = "^lo$";
inline constexpr const char* kSystemdUnitExclude = ".+\\.(automount|device|mount|scope|slice|target)";
inline constexpr const char* kTextfileDirectory = "/var/lib/prometheus/node-exporter";
inline constexpr const char* kVmstatFields = "^(oom_kill|pgpg|pswp|pg.*fault).*";
inline constexpr const char* kNetstatFields =
    "^(.*_(InErrors|InErrs)|Ip_Forwarding|Ip(6|Ext)_(InOctets|OutOctets)|Icmp6?_(InMsgs|OutMsgs)|"
    "TcpExt_(Listen.*|Syncookies.*|TCPSynRetrans|TCPTimeouts)|Tcp_(ActiveOpens|InSegs|OutSegs|"
    "OutRsts|PassiveOpens|RetransSegs|CurrEstab)|Udp6?_(InDatagrams|OutDatagrams|NoPorts|"
    "RcvbufErrors|SndbufErrors))$";

struct Settings {
    Settings();
    // The collectors that run, by name, in the order of nodeCollectors().
    std::vector<std::string> enabled;
    bool cpuGuest = true;       // node_cpu_guest_seconds_total
    bool statSoftirq = false;   // node_softirqs_total
    DeviceFilter diskstats{std::nullopt, Pattern(kDiskstatsDeviceExclude)};
    Pattern mountPointsExclude{kMountPointsExclude};
    Pattern fsTypesExclude{kFsTypesExclude};
    DeviceFilter netdev{std::nullopt, Pattern(kNetdevDeviceExclude)};
    DeviceFilter arp;
    // The /proc/vmstat fields the vmstat collector takes.
    Pattern vmstatFields{kVmstatFields};
    // Interfaces the netclass collector leaves out, and whether it leaves
    // out a speed the driver gives as unknown (-1).
    Pattern netclassIgnored{"^$"};
    bool netclassIgnoreInvalidSpeed = false;
    // bcache: the cache devices' priority_stats too (a walk of every bucket).
    bool bcachePriorityStats = false;
    // systemd: the units reported, by whole name (include and not
    // exclude), and the series each of the three switches adds.
    Pattern systemdUnitInclude = Pattern::whole(".+");
    Pattern systemdUnitExclude = Pattern::whole(kSystemdUnitExclude);
    bool systemdTaskMetrics = false;
    bool systemdRestartsMetrics = false;
    bool systemdStartTimeMetrics = false;
    // The labels of the IPVS backend series, in the command line's order;
    // backends alike in these are summed.
    std::vector<std::string> ipvsBackendLabels{"local_address", "local_port", "remote_address",
                                               "remote_port", "proto", "local_mark"};
    // Power supplies the powersupplyclass collector leaves out.
    Pattern powerSupplyIgnored{"^$"};
    // One RAPL series with the zone as a label, not a series per zone.
    bool raplZoneLabel = false;
    // The protocol counters (PROTOCOL_FIELD) the netstat collector takes.
    Pattern netstatFields{kNetstatFields};
    // The node exporter reads the counters over netlink by default, which
    // adds receive_nohandler; without it, /proc/net/dev alone.
    bool netdevNetlink = true;
    bool netdevDetailed = false;     // the kernel's own counter names
    bool netdevAddressInfo = false;  // node_network_address_info
    bool cpuInfo = false;            // node_cpu_info
    std::optional<Pattern> cpuFlagsInclude, cpuBugsInclude;
    std::string textfileDirectory = kTextfileDirectory;
    // The largest textfile read whole; a larger one is an error, not read.
    size_t textfileLimit = 16u << 20;
    // promhttp_*, process_* and the build information.
    bool exporterMetrics = true;

    // The node exporter's defaults: every collector of this build that runs
    // by default.
    static const Settings& defaults();
    bool runs(std::string_view collector) const;
};

}  // namespace hm::metrics
