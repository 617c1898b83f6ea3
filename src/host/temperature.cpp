/*
 * Reads temperatures in degrees from the kernel's thermal zones and hwmon devices, each file
 * through readTempFromFile with its path resolved by host.path. readSystemTemperature ranks
 * plausible readings: a processor sensor's temp1 returns at once, thermal_zone0 or a processor's
 * temp2 becomes the primary, and the first other plausible reading is the fallback.
 * readCPUTemperature takes the first positive reading of three fixed files, with no plausibility
 * range.
 */
#include "host/temperature.h"

#include <algorithm>

#include "host/files.h"
#include "host/text.h"

namespace hm::host {
namespace {
bool plausible(double t) {
    // Bounds are exclusive, so readings of exactly 20 or 120 are rejected.
    return t > 20 && t < 120;
}

bool processorSensor(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* mark : {"cpu", "core", "k10temp", "coretemp", "zenpower"}) {
        if (name.find(mark) != std::string::npos) return true;
    }
    return false;
}
}  // namespace

double readSystemTemperature(const Host& host) {
    double primary = 0;
    double fallback = 0;
    const auto offer = [&](double t) {
        // Only the first offered reading is kept; a plausible one is above 20, so once set it is
        // never mistaken for unset.
        if (fallback == 0) fallback = t;
    };

    const std::string thermal = host.path("/sys/class/thermal");
    if (const auto zones = listDirectory(thermal)) {
        for (const auto& e : *zones) {
            if (!e.name.starts_with("thermal_zone")) continue;
            const double t = readTempFromFile(thermal + "/" + e.name + "/temp");
            if (!plausible(t)) continue;
            if (e.name == "thermal_zone0") {
                primary = t;
                break;
            }
            offer(t);
        }
    }

    const std::string hwmon = host.path("/sys/class/hwmon");
    if (const auto devices = listDirectory(hwmon)) {
        for (const auto& e : *devices) {
            const std::string base = hwmon + "/" + e.name;
            const bool cpu = processorSensor(std::string(trim(readFirstLine(base + "/name"))));
            const double t1 = readTempFromFile(base + "/temp1_input");
            if (plausible(t1)) {
                // A processor sensor's temp1 ends the whole search, ahead of any thermal_zone0
                // reading found above.
                if (cpu) return t1;
                offer(t1);
            }
            const double t2 = readTempFromFile(base + "/temp2_input");
            if (plausible(t2)) {
                if (cpu && primary == 0) {
                    primary = t2;
                } else {
                    offer(t2);
                }
            }
        }
    }
    return primary > 0 ? primary : fallback;
}

double readCPUTemperature(const Host& host) {
    for (const char* file :
         {"/sys/class/thermal/thermal_zone0/temp", "/sys/class/hwmon/hwmon0/temp1_input",
          "/sys/class/hwmon/hwmon1/temp1_input"}) {
        const double t = readTempFromFile(host.path(file));
        if (t > 0) return t;
    }
    return 0;
}

}  // namespace hm::host
