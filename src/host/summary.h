#pragma once
// The whole-system summary's figures that are not identity or network.

#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/processes.h"

namespace hm::host {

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

// Processes, packages, temperature, disk speed, top processes and the last
// ten log lines, in that order.
SystemStats readSystemStats(const Host& host);

}  // namespace hm::host
