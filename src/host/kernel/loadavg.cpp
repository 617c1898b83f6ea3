/*
 * Parses the numbers on the first line of /proc/loadavg and /proc/uptime.
 */
#include "host/kernel/loadavg.h"

#include "host/files.h"
#include "host/text.h"

namespace hm::host {

std::vector<double> parseLoadavg(std::string_view text) {
    std::vector<double> out;
    const auto w = words(firstLine(text));
    // Only the first three words are tried, and one that is not a number is skipped, so "0.5 x
    // 1.2" gives {0.5, 1.2}.
    for (size_t i = 0; i < w.size() && i < 3; i++) {
        double v;
        if (parseFloat(w[i], v)) out.push_back(v);
    }
    return out;
}

double parseUptime(std::string_view text) {
    // Only the first word counts; the idle time after it is ignored.
    const auto w = words(firstLine(text));
    if (w.empty()) return 0;
    double v;
    return parseFloat(w[0], v) ? v : 0;
}

}  // namespace hm::host
