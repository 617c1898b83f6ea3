#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"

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

struct Ticks {
    uint64_t idle = 0;
    uint64_t total = 0;
};

WithError<Ticks> readCPUTicks(const Host& host = Host::real());
// Busy share of the whole CPU over 250 ms, not rounded.
WithError<double> readCPUUsage(const Host& host = Host::real());
std::vector<Ticks> readPerCoreTicks(const Host& host = Host::real());
// Busy share of each processor over 100 ms, rounded to one place.
std::vector<CoreUsage> readPerCoreUsage(const Host& host = Host::real());
double readCPUTemperature(const Host& host = Host::real());
std::vector<double> readLoadAverages(const Host& host = Host::real());

CPUMetrics readCPUMetrics(const Host& host = Host::real());

}  // namespace hm::host
