#pragma once
// Temperature files of /sys/class/hwmon and /sys/class/thermal.

#include <optional>
#include <string_view>

namespace hm::host {

// Temperature files hold millidegrees Celsius. The two sides read them by
// two rules (see ARCHITECTURE.md, "One rule per fact"):

// The JSON routes' rule: the first line, taken as millidegrees only when
// above 1000 (some drivers write whole degrees), rounded to one place; 0
// when empty or not a number.
double parseTemperature(std::string_view text);

// The exposition's rule, the node exporter's: the whole text is
// millidegrees, divided by 1000 and not rounded; nullopt when not a number.
std::optional<double> parseMillidegrees(std::string_view text);

}  // namespace hm::host
