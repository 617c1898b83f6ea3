#pragma once
// Temperature files of /sys/class/hwmon and /sys/class/thermal.

#include <string_view>

namespace hm::host {

// Degrees Celsius from a sensor file's first line (values above 1000 are
// millidegrees), rounded to one place; 0 when empty or not a number.
double parseTemperature(std::string_view text);

}  // namespace hm::host
