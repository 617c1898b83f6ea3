#pragma once
// One representative temperature of the host, for the summary.

#include "host/host.h"

namespace hm::host {

// thermal_zone0, else a processor sensor of hwmon, else the first plausible
// reading (20 to 120 degrees); 0 when none.
double readSystemTemperature(const Host& host);

}  // namespace hm::host
