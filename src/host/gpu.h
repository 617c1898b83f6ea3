#pragma once

#include <string>
#include <vector>

#include "host/host.h"

namespace hm::host {

struct GPUMetrics {
    std::string Name;
    long long MemoryTotalMB = 0;
    long long MemoryUsedMB = 0;
    double UtilizationPercent = 0;
    double Temperature = 0;
    std::string Status;  // "ok", "error" or "not_available"
};

// Never empty: one "not_available" or "error" record when no GPU can be read.
std::vector<GPUMetrics> readGPU(const Host& host);

// The records of nvidia-smi's CSV answer (no header, no units).
std::vector<GPUMetrics> parseGPUList(std::string_view output);

}  // namespace hm::host
