#pragma once
// Collectors of the whole-system summary.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/host.h"

namespace hm::host {

struct OSInfo {
    std::string Kernel;
    std::string Distro;
    std::string Architecture;
};

struct ProcessInfo {
    long long PID = 0;
    std::string Name;
    double CPU = 0;
    double Memory = 0;
    double MemoryMB = 0;
    std::string Command;
};

struct SystemStats {
    long long ProcessCount = 0;
    long long PackageCount = 0;
    std::string PackageManager;
    double Temperature = 0;
    double DiskReadSpeed = 0;
    double DiskWriteSpeed = 0;
    double NetworkRxSpeed = 0;
    double NetworkTxSpeed = 0;
    std::vector<ProcessInfo> TopProcesses;
    std::optional<std::vector<std::string>> SystemLogs;
};

// temperature
double readSystemTemperature(const Host& host = Host::real());

// disk throughput
std::pair<uint64_t, uint64_t> getDiskSectors(const Host& host = Host::real());
std::pair<double, double> readDiskSpeed(const Host& host = Host::real());

// identity, uptime, processes
OSInfo readOSInfo(const Host& host = Host::real());
std::string readOSRelease(const Host& host = Host::real());
double readUptime(const Host& host = Host::real());
long long countProcesses(const Host& host = Host::real());
std::string readHostname(const Host& host = Host::real());

// tools
std::pair<long long, std::string> countPackages(const Host& host = Host::real());
std::vector<ProcessInfo> readTopProcesses(const Host& host = Host::real());
std::optional<std::vector<std::string>> readSystemLogs(long long n,
                                                       const Host& host = Host::real());

// The parsers of the tools' output, apart from the runs.
long long countDpkgInstalled(std::string_view dpkgList);
long long countListedLines(std::string_view listing);
// ownPid: the listing program's own process, left out (0: none).
std::vector<ProcessInfo> parseTopProcesses(std::string_view psOutput, double totalGiB,
                                           long long ownPid = 0);
std::vector<std::string> parseJournal(std::string_view journalOutput);

// Everything above but identity and network, in the summary's order.
SystemStats readSystemStats(const Host& host = Host::real());

}  // namespace hm::host
