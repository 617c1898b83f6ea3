#pragma once
// /proc/loadavg and /proc/uptime: numbers on the first line.

#include <string_view>
#include <vector>

namespace hm::host {

// The load averages among the first three words that are decimal numbers.
std::vector<double> parseLoadavg(std::string_view text);

// Seconds since boot (the first word), 0 when it is not a number.
double parseUptime(std::string_view text);

}  // namespace hm::host
