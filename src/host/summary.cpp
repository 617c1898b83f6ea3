/*
 * Fills the summary's figures by calling each collector once, in order, against one host; the
 * network speeds are never set here and keep their zero defaults.
 */
#include "host/summary.h"

#include "host/disk.h"
#include "host/logs.h"
#include "host/packages.h"
#include "host/temperature.h"

namespace hm::host {

SystemStats readSystemStats(const Host& host) {
    SystemStats s;
    s.ProcessCount = countProcesses(host);
    std::tie(s.PackageCount, s.PackageManager) = countPackages(host);
    s.Temperature = readSystemTemperature(host);
    std::tie(s.DiskReadSpeed, s.DiskWriteSpeed) = readDiskSpeed(host);
    s.TopProcesses = readTopProcesses(host);
    s.SystemLogs = readSystemLogs(10, host);
    return s;
}

}  // namespace hm::host
