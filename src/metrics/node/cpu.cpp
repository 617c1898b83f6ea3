// Seconds each processor spent in each mode, from /proc/stat.

#include "host/kernel/stat.h"
#include "metrics/node/collectors.h"

namespace hm::metrics {

bool collectCpu(ScrapeFiles& files, Families& out) {
    const host::StatFile* s = files.stat();
    if (s == nullptr) return false;
    // The kernel's order of the tick counts, and the mode each one is.
    static const char* const kModes[] = {"user",   "nice", "system",  "idle",
                                         "iowait", "irq",  "softirq", "steal"};
    for (const auto& c : s->cpus) {
        const std::string id(c.name.substr(3));
        for (size_t i = 0; i < 8 && i < c.ticks.size(); i++) {
            out.counter("node_cpu_seconds_total", "Seconds the CPUs spent in each mode.",
                        static_cast<double>(c.ticks[i]) / kTicksPerSecond,
                        {{"cpu", id}, {"mode", kModes[i]}});
        }
        if (files.settings.cpuGuest && c.ticks.size() >= 10) {
            const char* help = "Seconds the CPUs spent in guests (VMs) for each mode.";
            out.counter("node_cpu_guest_seconds_total", help,
                        static_cast<double>(c.ticks[9]) / kTicksPerSecond,
                        {{"cpu", id}, {"mode", "nice"}});
            out.counter("node_cpu_guest_seconds_total", help,
                        static_cast<double>(c.ticks[8]) / kTicksPerSecond,
                        {{"cpu", id}, {"mode", "user"}});
        }
    }
    return true;
}

}  // namespace hm::metrics
