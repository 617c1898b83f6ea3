// Each processor's clock from /sys/devices/system/cpu/cpuN/cpufreq: the
// hardware's current, highest and lowest frequency and the governor's
// (kHz in the files, hertz in the series). A processor without a cpufreq
// directory has none; the host without any is no failure.

#include <cerrno>

#include "host/files.h"
#include "metrics/node/collectors.h"

namespace hm::metrics {

bool collectCpufreq(ScrapeFiles& files, Families& out) {
    const std::string base = files.host.path("/sys/devices/system/cpu");
    errno = 0;
    const auto cpus = host::listDirectory(base);
    if (!cpus) return errno == ENOENT;
    struct Figure {
        const char* file;
        const char* series;
        const char* help;
    };
    static constexpr Figure kFigures[] = {
        {"cpuinfo_cur_freq", "node_cpu_frequency_hertz", "Current cpu thread frequency in hertz."},
        {"cpuinfo_max_freq", "node_cpu_frequency_max_hertz",
         "Maximum cpu thread frequency in hertz."},
        {"cpuinfo_min_freq", "node_cpu_frequency_min_hertz",
         "Minimum cpu thread frequency in hertz."},
        {"scaling_cur_freq", "node_cpu_scaling_frequency_hertz",
         "Current scaled CPU thread frequency in hertz."},
        {"scaling_max_freq", "node_cpu_scaling_frequency_max_hertz",
         "Maximum scaled CPU thread frequency in hertz."},
        {"scaling_min_freq", "node_cpu_scaling_frequency_min_hertz",
         "Minimum scaled CPU thread frequency in hertz."},
    };
    for (const auto& e : *cpus) {
        // cpu0, cpu1, ...: the label is what follows "cpu".
        if (!digitsAfter(e.name, "cpu")) continue;
        const std::string dir = base + "/" + e.name + "/cpufreq";
        errno = 0;
        if (!host::listDirectory(dir)) {
            if (errno == ENOENT) continue;
            return false;
        }
        const std::string cpu = e.name.substr(3);
        // A driver's policy files are all there or the policy is broken;
        // the hardware's current frequency is root's alone on most kernels.
        for (const char* f : {"scaling_available_governors", "scaling_driver", "scaling_governor",
                              "related_cpus", "scaling_setspeed"}) {
            if (!host::readAttribute(dir + "/" + f)) return false;
        }
        for (size_t i = 0; i < std::size(kFigures); i++) {
            const auto khz = readUintAttribute(dir + "/" + kFigures[i].file);
            if (khz.state == UintAttribute::ok) {
                out.gauge(kFigures[i].series, kFigures[i].help,
                          static_cast<double>(khz.value) * 1000.0, {{"cpu", cpu}});
            } else if (khz.state != UintAttribute::absent && khz.state != UintAttribute::denied) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace hm::metrics
