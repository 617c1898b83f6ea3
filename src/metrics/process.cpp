/*
 * Adds the process_* series from the service's own /proc/self files. CPU time and memory come from
 * stat, the start time from stat plus the boot time in /proc/stat, the descriptor count from the
 * fd listing, and the soft limits from limits. Each source is read on its own, so a file that
 * cannot be read or parsed drops only the series it feeds.
 */
#include "metrics/process.h"

#include <unistd.h>

#include "host/files.h"
#include "host/kernel/stat.h"
#include "host/text.h"

namespace hm::metrics {
namespace {

// The "soft" column of a line of /proc/self/limits; -1 for unlimited.
std::optional<double> softLimit(std::string_view limits, std::string_view name) {
    // The row is found by prefix and the first word after the name is the soft column: "Max open
    // files  1024  4096  files" gives 1024. A row whose value does not parse is passed over and
    // the search goes on.
    for (const auto line : host::splitLines(limits)) {
        if (!line.starts_with(name)) continue;
        const auto w = host::words(line.substr(name.size()));
        if (w.empty()) return std::nullopt;
        if (w[0] == "unlimited") return -1;
        double v;
        if (host::parseFloat(w[0], v)) return v;
    }
    return std::nullopt;
}

}  // namespace

void collectProcess(Families& out) {
    // Ticks per second turn utime, stime and starttime into seconds, and the page size turns rss
    // pages into bytes: utime 250 plus stime 150 at 100 ticks gives 4 seconds.
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    const double page = static_cast<double>(::sysconf(_SC_PAGESIZE));
    if (const auto text = host::readFile("/proc/self/stat")) {
        // The command name (in parentheses) may hold blanks: count from its end.
        const size_t close = text->rfind(')');
        if (close != std::string::npos) {
            const auto w = host::words(std::string_view(*text).substr(close + 1));
            // w[0] is field 3 (state): utime 14, stime 15, starttime 22, vsize 23, rss 24.
            if (w.size() > 21) {
                const auto field = [&](size_t n) {
                    double v = 0;
                    // The parse result is not checked; v starts at 0 before the call.
                    host::parseFloat(w[n - 3], v);
                    return v;
                };
                out.counter("process_cpu_seconds_total",
                            "Total user and system CPU time spent in seconds.",
                            (field(14) + field(15)) / tick);
                out.gauge("process_resident_memory_bytes", "Resident memory size in bytes.",
                          field(24) * page);
                out.gauge("process_virtual_memory_bytes", "Virtual memory size in bytes.",
                          field(23));
                // The boot time does not change while the service runs.
                static const std::optional<uint64_t> boot = [] {
                    const auto stat = host::readFile("/proc/stat");
                    return stat ? host::parseStat(*stat).bootTime : std::nullopt;
                }();
                if (boot) {
                    out.gauge("process_start_time_seconds",
                              "Start time of the process since unix epoch in seconds.",
                              static_cast<double>(*boot) + field(22) / tick);
                }
            }
        }
    }
    if (const auto entries = host::listDirectory("/proc/self/fd")) {
        // The listing's own descriptor is gone by now.
        out.gauge("process_open_fds", "Number of open file descriptors.",
                  static_cast<double>(entries->size()));
    }
    if (const auto limits = host::readFile("/proc/self/limits")) {
        if (const auto fds = softLimit(*limits, "Max open files")) {
            out.gauge("process_max_fds", "Maximum number of open file descriptors.", *fds);
        }
        if (const auto as = softLimit(*limits, "Max address space")) {
            out.gauge("process_virtual_memory_max_bytes",
                      "Maximum amount of virtual memory available in bytes.",
                      *as < 0 ? 18446744073709551615.0 : *as);
        }
    }
}

}  // namespace hm::metrics
