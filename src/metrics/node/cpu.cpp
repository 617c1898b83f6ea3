// Seconds each processor spent in each mode, from /proc/stat; with the info
// switch, each processor's description from /proc/cpuinfo.

#include "host/kernel/cpuinfo.h"
#include "host/kernel/stat.h"
#include "host/text.h"
#include "metrics/node/collectors.h"

namespace hm::metrics {
namespace {

// node_cpu_info per processor, and the first processor's flags and bugs
// that the settings' patterns take; false when /proc/cpuinfo cannot be read.
bool collectCpuInfo(ScrapeFiles& files, Families& out) {
    const auto text = files.read("/proc/cpuinfo");
    if (!text) return false;
    // Each block is one processor's section of /proc/cpuinfo, and each block yields one
    // node_cpu_info series with the value 1, labelled by that block's fields.
    const auto blocks = host::parseCpuInfo(*text);
    for (const auto& b : blocks) {
        const auto field = [&b](std::string_view key) { return std::string(host::cpuInfoField(b, key)); };
        out.gauge("node_cpu_info", "CPU information from /proc/cpuinfo.", 1,
                  {{"cachesize", field("cache size")},
                   {"core", field("core id")},
                   {"cpu", field("processor")},
                   {"family", field("cpu family")},
                   {"microcode", field("microcode")},
                   {"model", field("model")},
                   {"model_name", field("model name")},
                   {"package", field("physical id")},
                   {"stepping", field("stepping")},
                   {"vendor", field("vendor_id")}});
    }
    // With no blocks there is no first processor to take flags and bugs from, so this stops here
    // and still reports success.
    if (blocks.empty()) return true;
    // Emits one series per word of the first block's field that the pattern matches; a setting
    // without a pattern emits nothing. For example, flags "fpu vme sse2" with a pattern matching
    // only "sse2" gives a single series with the label flag="sse2".
    const auto words = [&](std::string_view key, const std::optional<Pattern>& take,
                           const char* name, const char* label, const char* help) {
        if (!take) return;
        for (const auto w : host::words(host::cpuInfoField(blocks.front(), key))) {
            if (take->matches(w)) out.gauge(name, help, 1, {{label, std::string(w)}});
        }
    };
    words("flags", files.settings.cpuFlagsInclude, "node_cpu_flag_info", "flag",
          "The `flags` field of CPU information from /proc/cpuinfo taken from the first core.");
    words("bugs", files.settings.cpuBugsInclude, "node_cpu_bug_info", "bug",
          "The `bugs` field of CPU information from /proc/cpuinfo taken from the first core.");
    return true;
}

}  // namespace

bool collectCpu(ScrapeFiles& files, Families& out) {
    // The info part runs only when it is switched on, and its failure fails the whole collector
    // before any tick series is emitted.
    if (files.settings.cpuInfo && !collectCpuInfo(files, out)) return false;
    // A null pointer means the parsed /proc/stat is unavailable.
    const host::StatFile* s = files.stat();
    if (s == nullptr) return false;
    // The kernel's order of the tick counts, and the mode each one is.
    static const char* const kModes[] = {"user",   "nice", "system",  "idle",
                                         "iowait", "irq",  "softirq", "steal"};
    for (const auto& c : s->cpus) {
        // Drops the first three characters of the name, so "cpu3" gets the label "3".
        const std::string id(c.name.substr(3));
        // Only the first eight counts are modes, and a processor reporting fewer gets fewer
        // series. Ticks are divided by kTicksPerSecond; at 100 per second, for example, 12345
        // ticks become 123.45 seconds.
        for (size_t i = 0; i < 8 && i < c.ticks.size(); i++) {
            out.counter("node_cpu_seconds_total", "Seconds the CPUs spent in each mode.",
                        static_cast<double>(c.ticks[i]) / kTicksPerSecond,
                        {{"cpu", id}, {"mode", kModes[i]}});
        }
        // Guest time needs at least ten counts: index 8 is reported as mode "user" and index 9 as
        // mode "nice".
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
