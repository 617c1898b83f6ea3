/*
 * Turns a temperature file's text into degrees Celsius under the two reading rules.
 */
#include "host/kernel/sensor.h"

#include "host/files.h"
#include "host/text.h"

namespace hm::host {

double parseTemperature(std::string_view text) {
    const std::string_view line = firstLine(text);
    if (line.empty()) return 0;
    double value;
    if (!parseFloat(trim(line), value)) return 0;
    // 45123 gives 45.1, while 45 stays 45.0; exactly 1000 counts as whole degrees.
    if (value > 1000) return round(value / 1000, 1);
    return round(value, 1);
}

std::optional<double> parseMillidegrees(std::string_view text) {
    double milli;
    if (!parseFloat(trim(text), milli)) return std::nullopt;
    return milli / 1000;
}

}  // namespace hm::host
