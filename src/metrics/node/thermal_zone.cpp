// Thermal zones of /sys/class/thermal.

#include "host/files.h"
#include "host/kernel/sensor.h"
#include "host/text.h"
#include "metrics/node/collectors.h"

namespace hm::metrics {

bool collectThermalZone(ScrapeFiles& files, Families& out) {
    const Host& h = files.host;
    const std::string base = h.path("/sys/class/thermal");
    const auto zones = host::listDirectory(base);
    if (!zones) return false;
    for (const auto& z : *zones) {
        if (!z.name.starts_with("thermal_zone")) continue;
        const std::string dir = base + "/" + z.name;
        const auto celsius = readCelsius(dir + "/temp");
        if (!celsius) continue;
        out.gauge("node_thermal_zone_temp", "Zone temperature in Celsius", *celsius,
                  {{"type", std::string(host::trim(host::readFirstLine(dir + "/type")))},
                   {"zone", z.name.substr(12)}});
    }
    return true;
}

}  // namespace hm::metrics
