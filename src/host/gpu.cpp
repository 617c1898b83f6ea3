/*
 * Reads NVIDIA GPUs by running nvidia-smi with a CSV query and turning each answer line into one
 * GPUMetrics record. readGPU finds the tool on the host's search path, runs it under the host's
 * tool limit and passes its output to parseGPUList. A missing tool, or an answer without a usable
 * line, gives one not_available record; a run that noteRun rejects gives one error record.
 */
#include "host/gpu.h"

#include "host/command.h"
#include "host/files.h"
#include "host/sources.h"
#include "host/text.h"

namespace hm::host {

std::vector<GPUMetrics> parseGPUList(std::string_view output) {
    std::vector<GPUMetrics> out;
    for (const auto line : outputLines(output)) {
        std::vector<std::string_view> pieces;
        size_t start = 0;
        for (;;) {
            const size_t comma = line.find(',', start);
            // Each comma-separated field is trimmed; the last one runs to the end of the line, so
            // "a, 1,2" splits into "a", "1" and "2".
            pieces.push_back(trim(line.substr(
                start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
        // A line with fewer than five fields is skipped and fields past the fifth are ignored. A
        // field that does not parse as a number gives 0 without dropping the line: "X, 16000, 512,
        // 37.456, 60" gives 16000 MB total, 512 used, 37.46 % and 60 degrees.
        if (pieces.size() < 5) continue;
        GPUMetrics g;
        g.Name = std::string(pieces[0]);
        int64_t v;
        g.MemoryTotalMB = parseInt(pieces[1], v) ? v : 0;
        g.MemoryUsedMB = parseInt(pieces[2], v) ? v : 0;
        double d;
        g.UtilizationPercent = parseFloat(pieces[3], d) ? round(d, 2) : 0;
        g.Temperature = parseFloat(pieces[4], d) ? d : 0;
        g.Status = "ok";
        out.push_back(std::move(g));
    }
    return out;
}

std::vector<GPUMetrics> readGPU(const Host& host) {
    GPUMetrics none;
    none.Status = "not_available";
    const auto smi = lookPath("nvidia-smi", host.searchPath);
    if (!smi) return {none};
    const RunResult r =
        runProgram(*smi, "nvidia-smi",
                   {"--query-gpu=name,memory.total,memory.used,utilization.gpu,temperature.gpu",
                    "--format=csv,noheader,nounits"},
                   host.toolLimit);
    // A failed run stands for every GPU: one record named after the tool carries the error status.
    if (!noteRun("nvidia-smi", r)) {
        GPUMetrics error;
        error.Name = "nvidia-smi";
        error.Status = "error";
        return {error};
    }
    auto list = parseGPUList(r.output);
    if (list.empty()) return {none};
    return list;
}

}  // namespace hm::host
