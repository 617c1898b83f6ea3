#pragma once
// The JSON routes' temperatures: the processor's, for the cpu route, and
// one representative of the host, for the summary. Both read sensor files
// by one rule (parseTemperature); see ARCHITECTURE.md, "One rule per fact".

#include "host/host.h"

namespace hm::host {

// The first of thermal_zone0, hwmon0's temp1 and hwmon1's temp1 above 0
// degrees; 0 when none.
double readCPUTemperature(const Host& host);

// thermal_zone0, else a processor sensor of hwmon, else the first plausible
// reading (20 to 120 degrees); 0 when none.
double readSystemTemperature(const Host& host);

}  // namespace hm::host
