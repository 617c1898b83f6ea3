// Boot time, context switches, forks, interrupts and process counts, from /proc/stat.

#include "host/kernel/stat.h"

#include "metrics/node/collectors.h"

#include <iterator>

namespace hm::metrics {

// files.stat() gives the parsed /proc/stat, and null means it could not be had, so the collector
// fails.
bool collectStat(ScrapeFiles& files, Families& out) {
    const host::StatFile* file = files.stat();
    if (file == nullptr) return false;
    const host::StatFile& s = *file;
    // d dereferences the optional unchecked, so it is applied only to fields verified present by
    // the check below.
    const auto d = [](const std::optional<uint64_t>& v) { return static_cast<double>(*v); };
    // All six values are required, and if any one is missing, nothing at all is emitted.
    if (!s.bootTime || !s.contextSwitches || !s.forks || !s.interrupts || !s.running ||
        !s.blocked) {
        return false;
    }
    out.gauge("node_boot_time_seconds", "Node boot time, in unixtime.", d(s.bootTime));
    out.counter("node_context_switches_total", "Total number of context switches.",
                d(s.contextSwitches));
    out.counter("node_forks_total", "Total number of forks.", d(s.forks));
    out.counter("node_intr_total", "Total number of interrupts serviced.", d(s.interrupts));
    out.gauge("node_procs_blocked", "Number of processes blocked waiting for I/O to complete.",
              d(s.blocked));
    out.gauge("node_procs_running", "Number of processes in runnable state.", d(s.running));
    // Softirq counts are emitted only when the statSoftirq setting is on.
    if (files.settings.statSoftirq) {
        // The node exporter's names of the kernel's softirq vectors, in its order.
        static const char* const kVectors[] = {"hi",    "timer",        "net_tx",  "net_rx",
                                               "block", "block_iopoll", "tasklet", "sched",
                                               "hrtimer", "rcu"};
        // The loop is bounded by both lists. A kernel reporting more than ten vectors has the
        // extras dropped, and one reporting fewer emits only those, matched by position (index 0
        // is "hi", 3 is "net_rx").
        for (size_t i = 0; i < std::size(kVectors) && i < s.softirqs.size(); i++) {
            out.counter("node_softirqs_total", "Number of softirq calls.",
                        static_cast<double>(s.softirqs[i]), {{"vector", kVectors[i]}});
        }
    }
    return true;
}

}  // namespace hm::metrics
