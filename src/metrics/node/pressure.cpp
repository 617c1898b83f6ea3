// Pressure stall information (/proc/pressure, kernel 4.20 with PSI): the
// time tasks waited ("some") or every task stalled ("full") for the
// processor, I/O and memory.

#include "host/text.h"
#include "metrics/node/collectors.h"

namespace hm::metrics {
namespace {

// The "total=" microseconds of the line that starts with kind.
std::optional<uint64_t> total(std::string_view text, std::string_view kind) {
    for (const auto line : host::splitLines(text)) {
        const auto w = host::words(line);
        if (w.empty() || w[0] != kind) continue;
        for (const auto field : w) {
            uint64_t v = 0;
            if (field.starts_with("total=") &&
                host::parseUint(field.substr(6), v) == host::Parse::ok) {
                return v;
            }
        }
    }
    return std::nullopt;
}

// Seconds as the node exporter computes them (two divisions, not one: the
// same double).
double seconds(uint64_t microseconds) {
    return static_cast<double>(microseconds) / 1000.0 / 1000.0;
}

}  // namespace

bool collectPressure(ScrapeFiles& files, Families& out) {
    const auto cpu = files.read("/proc/pressure/cpu");
    const auto io = files.read("/proc/pressure/io");
    const auto memory = files.read("/proc/pressure/memory");
    if (!cpu || !io || !memory) return false;
    const auto cpuSome = total(*cpu, "some");
    const auto ioSome = total(*io, "some"), ioFull = total(*io, "full");
    const auto memSome = total(*memory, "some"), memFull = total(*memory, "full");
    if (!cpuSome || !ioSome || !ioFull || !memSome || !memFull) return false;
    out.counter("node_pressure_cpu_waiting_seconds_total",
                "Total time in seconds that processes have waited for CPU time",
                seconds(*cpuSome));
    out.counter("node_pressure_io_waiting_seconds_total",
                "Total time in seconds that processes have waited due to IO congestion",
                seconds(*ioSome));
    out.counter("node_pressure_io_stalled_seconds_total",
                "Total time in seconds no process could make progress due to IO congestion",
                seconds(*ioFull));
    out.counter("node_pressure_memory_waiting_seconds_total",
                "Total time in seconds that processes have waited for memory", seconds(*memSome));
    out.counter("node_pressure_memory_stalled_seconds_total",
                "Total time in seconds no process could make progress due to memory congestion",
                seconds(*memFull));
    return true;
}

}  // namespace hm::metrics
