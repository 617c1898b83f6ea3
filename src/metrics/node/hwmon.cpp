// Temperature inputs of /sys/class/hwmon.

#include "host/files.h"
#include "host/kernel/sensor.h"
#include "host/text.h"
#include "metrics/node/collectors.h"

namespace hm::metrics {

bool collectHwmon(ScrapeFiles& files, Families& out) {
    const Host& h = files.host;
    const std::string base = h.path("/sys/class/hwmon");
    const auto chips = host::listDirectory(base);
    // An unreadable class directory fails the collector, but a chip whose own directory cannot be
    // listed is skipped.
    if (!chips) return false;
    for (const auto& c : *chips) {
        const std::string dir = base + "/" + c.name;
        const std::string name(host::trim(host::readFirstLine(dir + "/name")));
        // Falls back to the directory name (such as "hwmon0") when the name file is empty or
        // unreadable.
        const std::string chip = name.empty() ? c.name : name;
        // The chip's own name, where the driver gives one.
        if (!name.empty()) {
            out.gauge("node_hwmon_chip_names", "Annotation metric for human-readable chip names",
                      1, {{"chip", chip}, {"chip_name", name}});
        }
        const auto files = host::listDirectory(dir);
        if (!files) continue;
        for (const auto& f : *files) {
            // Only tempN_input files are read, and the sensor label drops the six characters of
            // "_input", so "temp1_input" becomes "temp1".
            if (!f.name.starts_with("temp") || !f.name.ends_with("_input")) continue;
            const auto celsius = readCelsius(dir + "/" + f.name);
            // Inputs that readCelsius cannot turn into a reading are skipped without failing the
            // collector.
            if (!celsius) continue;
            out.gauge("node_hwmon_temp_celsius", "Hardware monitor for temperature (input)",
                      *celsius, {{"chip", chip}, {"sensor", f.name.substr(0, f.name.size() - 6)}});
        }
    }
    return true;
}

}  // namespace hm::metrics
