#pragma once
// The process table: how many processes run, and the five busiest.

#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace hm::host {

struct ProcessInfo {
    long long PID = 0;
    std::string Name;
    double CPU = 0;
    double Memory = 0;
    double MemoryMB = 0;
    std::string Command;
};

// The numeric directories of /proc; 0 when it cannot be listed.
long long countProcesses(const Host& host);

// The first five processes of "ps aux --sort=-%cpu" (2 s limit), without
// the ps run itself; empty when ps is missing or fails.
std::vector<ProcessInfo> readTopProcesses(const Host& host);

// ownPid: the listing program's own process, left out (0: none).
std::vector<ProcessInfo> parseTopProcesses(std::string_view psOutput, double totalGiB,
                                           long long ownPid = 0);

}  // namespace hm::host
