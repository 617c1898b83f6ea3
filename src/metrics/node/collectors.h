#pragma once
// The exposition's collectors, one file each under metrics/node/, named as
// the node exporter names its collectors. Each reads its sources through
// the scrape's files and adds its families; false when a source it needs
// could not be read (its success gauge is then 0, and what it added is
// dropped, so a collector adds its series as it reads). nodeCollectors()
// lists them. Internal to the exposition.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/node.h"

namespace hm::metrics {

using host::Host;

// USER_HZ: the tick of /proc/stat on every Linux architecture that matters.
inline constexpr double kTicksPerSecond = 100;

// Moves i past the decimal digits at s[i]; false when there were none.
inline bool skipDigits(std::string_view s, size_t& i) {
    const size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') i++;
    return i > start;
}

// The decimal digits right after prefix at the head of name ("mc0" ->
// "0"); nullopt when name does not begin with prefix and a digit.
inline std::optional<std::string_view> digitsAfter(std::string_view name, std::string_view prefix) {
    size_t i = prefix.size();
    if (!name.starts_with(prefix) || !skipDigits(name, i)) return std::nullopt;
    return name.substr(prefix.size(), i - prefix.size());
}

// Degrees Celsius from a sensor file (millidegrees, the exposition's rule);
// nullopt when it cannot be read or holds no number.
std::optional<double> readCelsius(const std::string& file);

// A sysfs attribute holding one unsigned decimal number, as the node
// exporter reads one: the number, or why there is none.
struct UintAttribute {
    enum State { ok, absent, denied, unreadable, malformed } state;
    uint64_t value = 0;
};
UintAttribute readUintAttribute(const std::string& path);

// A driver's statistics files in its open statistics directory, read
// together, in Go's number forms (decimal, 0x, 0o, 0b): one the driver does
// not have (or that cannot be read) counts 0, as the node exporter counts
// it; false when one holds no such number.
bool readStatistics(int directory, std::span<const char* const> names,
                    std::vector<uint64_t>& values);
// The same for the files a table's rows name (their member `file`).
template <typename Row, size_t N>
bool readStatistics(int directory, const Row (&rows)[N], std::vector<uint64_t>& values) {
    const char* names[N];
    for (size_t i = 0; i < N; i++) names[i] = rows[i].file;
    return readStatistics(directory, std::span<const char* const>(names), values);
}

bool collectArp(ScrapeFiles& files, Families& out);
bool collectBcache(ScrapeFiles& files, Families& out);
bool collectBonding(ScrapeFiles& files, Families& out);
bool collectBtrfs(ScrapeFiles& files, Families& out);
bool collectConntrack(ScrapeFiles& files, Families& out);
bool collectCpu(ScrapeFiles& files, Families& out);
bool collectCpufreq(ScrapeFiles& files, Families& out);
bool collectDiskstats(ScrapeFiles& files, Families& out);
bool collectDmi(ScrapeFiles& files, Families& out);
bool collectEdac(ScrapeFiles& files, Families& out);
bool collectEntropy(ScrapeFiles& files, Families& out);
bool collectFibrechannel(ScrapeFiles& files, Families& out);
bool collectFilefd(ScrapeFiles& files, Families& out);
bool collectFilesystem(ScrapeFiles& files, Families& out);
bool collectHwmon(ScrapeFiles& files, Families& out);
bool collectInfiniband(ScrapeFiles& files, Families& out);
bool collectIpvs(ScrapeFiles& files, Families& out);
bool collectLoadavg(ScrapeFiles& files, Families& out);
bool collectMdadm(ScrapeFiles& files, Families& out);
bool collectMeminfo(ScrapeFiles& files, Families& out);
bool collectNetclass(ScrapeFiles& files, Families& out);
bool collectNetdev(ScrapeFiles& files, Families& out);
bool collectNetstat(ScrapeFiles& files, Families& out);
bool collectNfs(ScrapeFiles& files, Families& out);
bool collectNfsd(ScrapeFiles& files, Families& out);
bool collectNvme(ScrapeFiles& files, Families& out);
bool collectOs(ScrapeFiles& files, Families& out);
bool collectPowersupplyclass(ScrapeFiles& files, Families& out);
bool collectPressure(ScrapeFiles& files, Families& out);
bool collectRapl(ScrapeFiles& files, Families& out);
bool collectSchedstat(ScrapeFiles& files, Families& out);
bool collectSelinux(ScrapeFiles& files, Families& out);
bool collectSockstat(ScrapeFiles& files, Families& out);
bool collectSoftnet(ScrapeFiles& files, Families& out);
bool collectStat(ScrapeFiles& files, Families& out);
bool collectSystemd(ScrapeFiles& files, Families& out);
bool collectTapestats(ScrapeFiles& files, Families& out);
bool collectTextfile(ScrapeFiles& files, Families& out);
bool collectThermalZone(ScrapeFiles& files, Families& out);
bool collectTime(ScrapeFiles& files, Families& out);
bool collectTimex(ScrapeFiles& files, Families& out);
bool collectUdpQueues(ScrapeFiles& files, Families& out);
bool collectUname(ScrapeFiles& files, Families& out);
bool collectVmstat(ScrapeFiles& files, Families& out);
bool collectZfs(ScrapeFiles& files, Families& out);
bool collectXfs(ScrapeFiles& files, Families& out);

}  // namespace hm::metrics
