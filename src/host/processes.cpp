/*
 * Counts the processes in /proc and lists the five busiest processes from "ps aux" sorted by CPU
 * share. readTopProcesses first reads total memory through readMemory, so that parseTopProcesses
 * can turn each memory percentage into megabytes. It also passes the ps run's own pid, so that the
 * probe is dropped from its own listing. The sources are noted in the thread's SourceReport
 * through readMemory and noteRun.
 */
#include "host/processes.h"

#include <chrono>
#include <cmath>

#include "host/command.h"
#include "host/files.h"
#include "host/memory.h"
#include "host/sources.h"
#include "host/text.h"

namespace hm::host {

long long countProcesses(const Host& host) {
    const auto entries = listDirectory(host.path("/proc"));
    if (!entries) {
        SourceReport::failed("proc", errnoName(errno));
        return 0;
    }
    SourceReport::answered("proc");
    long long count = 0;
    for (const auto& e : *entries) {
        int64_t pid;
        // Only directories with an integer name are counted. Files and other entries are skipped.
        if (e.isDirectory && parseInt(e.name, pid)) count++;
    }
    return count;
}

std::vector<ProcessInfo> parseTopProcesses(std::string_view output, double totalGiB,
                                           long long ownPid) {
    std::vector<ProcessInfo> out;
    for (std::string_view line : splitLines(output)) {
        if (out.size() == 5) break;
        line = trim(line);
        if (line.empty()) continue;
        const auto w = words(line);
        // The command starts at the eleventh column, index 10, so a line without one is skipped.
        // The remaining columns are rejoined below with single spaces.
        if (w.size() < 11) continue;
        ProcessInfo p;
        int64_t pid;
        p.PID = parseInt(w[1], pid) ? pid : 0;
        // The listing's own probe: freshly started, it often looks busiest.
        if (ownPid > 0 && p.PID == ownPid) continue;
        double c, m;
        if (!parseFloat(w[2], c)) c = 0;
        if (!parseFloat(w[3], m)) m = 0;
        std::string command;
        for (size_t i = 10; i < w.size(); i++) {
            if (i > 10) command += ' ';
            command.append(w[i]);
        }
        if (command.size() > 50) {
            command.resize(50);
            command += "...";
        }
        p.CPU = round(c, 1);
        p.Memory = round(m, 1);
        // A share of 2.5% of 16 GiB gives 0.025 × 16 × 1024 = 409.6 MB.
        p.MemoryMB = round(((m / 100) * totalGiB) * 1024, 1);
        if (!std::isfinite(p.MemoryMB)) p.MemoryMB = 0;  // an absurd share overflows: no figure
        p.Name = std::string(w[10]);
        p.Command = std::move(command);
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<ProcessInfo> readTopProcesses(const Host& host) {
    const auto memory = readMemory(host);
    const double gib = static_cast<double>(memory.value.TotalBytes) / 1024 / 1024 / 1024;
    const RunResult r =
        runCommand(host, "ps", {"aux", "--sort=-%cpu", "--no-headers"}, std::chrono::seconds(2));
    if (!noteRun("ps", r)) return {};
    return parseTopProcesses(r.output, gib, r.pid);
}

}  // namespace hm::host
