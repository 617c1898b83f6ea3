// Per-processor scheduler statistics from /proc/schedstat: time spent
// running and waiting to run, and timeslices run. Each "cpuN" line holds
// nine counters; the last three are these (nanoseconds, nanoseconds, count).

#include "host/files.h"
#include "host/text.h"
#include "metrics/node/collectors.h"

namespace hm::metrics {

namespace {

struct CpuLine {
    std::string_view cpu;
    uint64_t running, waiting, slices;
};

// "cpuN" and nine space-separated numbers, found anywhere in the line; a
// number that leaves 64 bits drops the line.
std::optional<CpuLine> cpuLine(std::string_view line) {
    for (size_t at = line.find("cpu"); at != std::string_view::npos;
         at = line.find("cpu", at + 1)) {
        size_t i = at + 3;
        const size_t digits = i;
        if (!skipDigits(line, i)) continue;
        const size_t digitsEnd = i;
        std::string_view fields[9];
        bool whole = true;
        for (auto& f : fields) {
            if (i >= line.size() || line[i] != ' ') {
                whole = false;
                break;
            }
            const size_t start = ++i;
            if (!skipDigits(line, i)) {
                whole = false;
                break;
            }
            f = line.substr(start, i - start);
        }
        if (!whole) continue;
        CpuLine c{line.substr(digits, digitsEnd - digits), 0, 0, 0};
        for (auto [text, value] :
             {std::pair{fields[6], &c.running}, {fields[7], &c.waiting}, {fields[8], &c.slices}}) {
            if (host::parseUint(text, *value) != host::Parse::ok) return std::nullopt;
        }
        return c;
    }
    return std::nullopt;
}

}  // namespace

bool collectSchedstat(ScrapeFiles& files, Families& out) {
    const auto text = host::readFile(files.host.path("/proc/schedstat"));
    if (!text) return false;
    host::TextLines lines(*text);
    for (std::string_view line; lines.next(line);) {
        const auto c = cpuLine(line);
        if (!c) continue;
        const Labels labels{{"cpu", std::string(c->cpu)}};
        out.counter("node_schedstat_running_seconds_total",
                    "Number of seconds CPU spent running a process.",
                    static_cast<double>(c->running) / 1e9, labels);
        out.counter("node_schedstat_waiting_seconds_total",
                    "Number of seconds spent by processing waiting for this CPU.",
                    static_cast<double>(c->waiting) / 1e9, labels);
        out.counter("node_schedstat_timeslices_total", "Number of timeslices executed by CPU.",
                    static_cast<double>(c->slices), labels);
    }
    return true;
}

}  // namespace hm::metrics
