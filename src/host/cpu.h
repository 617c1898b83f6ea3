#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/kernel/stat.h"

namespace hm::host {

struct CoreUsage {
    long long Core = 0;  // position among the per-processor lines, from 0
    double Percent = 0;
};

struct CPUMetrics {
    std::string Model;
    long long Cores = 0;
    double UsagePercent = 0;
    std::vector<double> LoadAverages;
    double Temperature = 0;
    std::vector<CoreUsage> PerCoreUsage;
};

WithError<Ticks> readCPUTicks(const Host& host);
// Busy share of the whole CPU over 250 ms, not rounded.
WithError<double> readCPUUsage(const Host& host);
std::vector<Ticks> readPerCoreTicks(const Host& host);
// Busy share of each processor over 100 ms, rounded to one place.
std::vector<CoreUsage> readPerCoreUsage(const Host& host);
std::vector<double> readLoadAverages(const Host& host);

CPUMetrics readCPUMetrics(const Host& host);

}  // namespace hm::host
