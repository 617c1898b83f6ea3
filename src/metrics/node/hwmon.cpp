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
    if (!chips) return false;
    for (const auto& c : *chips) {
        const std::string dir = base + "/" + c.name;
        std::string chip(host::trim(host::readFirstLine(dir + "/name")));
        if (chip.empty()) chip = c.name;
        const auto files = host::listDirectory(dir);
        if (!files) continue;
        for (const auto& f : *files) {
            if (!f.name.starts_with("temp") || !f.name.ends_with("_input")) continue;
            const auto celsius = readCelsius(dir + "/" + f.name);
            if (!celsius) continue;
            out.gauge("node_hwmon_temp_celsius", "Hardware monitor for temperature (input)",
                      *celsius, {{"chip", chip}, {"sensor", f.name.substr(0, f.name.size() - 6)}});
        }
    }
    return true;
}

}  // namespace hm::metrics
