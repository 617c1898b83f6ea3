// Thermal zones of /sys/class/thermal, and its cooling devices (fans,
// processor throttling) with their current and highest throttle state.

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
        // The same listing is walked twice: this pass takes the zones, the one below the cooling
        // devices.
        if (!z.name.starts_with("thermal_zone")) continue;
        const std::string dir = base + "/" + z.name;
        const auto celsius = readCelsius(dir + "/temp");
        // A zone whose temperature cannot be read is skipped, not an error.
        if (!celsius) continue;
        out.gauge("node_thermal_zone_temp", "Zone temperature in Celsius", *celsius,
                  {{"type", std::string(host::trim(host::readFirstLine(dir + "/type")))},
                   {"zone", z.name.substr(12)}});
    }
    for (const auto& d : *zones) {
        if (!d.name.starts_with("cooling_device")) continue;
        const std::string dir = base + "/" + d.name;
        const auto type = host::readAttribute(dir + "/type");
        const auto highest = readUintAttribute(dir + "/max_state");
        // -1 where the driver cannot tell.
        const auto current = host::readAttribute(dir + "/cur_state");
        int64_t now = 0;
        // Unlike a zone, a cooling device missing any of the three attributes, or whose cur_state
        // is not an integer, fails the whole collector; cur_state goes through a signed parse into
        // an int64_t, unlike max_state.
        if (!type || highest.state != UintAttribute::ok || !current || !host::parseInt(*current, now)) {
            return false;
        }
        // substr(14) drops "cooling_device": "cooling_device0" gets name="0"; both series share
        // these labels.
        const Labels labels{{"name", d.name.substr(14)}, {"type", *type}};
        out.gauge("node_cooling_device_cur_state", "Current throttle state of the cooling device",
                  static_cast<double>(now), labels);
        out.gauge("node_cooling_device_max_state", "Maximum throttle state of the cooling device",
                  static_cast<double>(highest.value), labels);
    }
    return true;
}

}  // namespace hm::metrics
