/*
 * Turns /proc/diskstats text into one DiskStats per line, with the numbers and name as views into
 * the text and the counters parsed.
 */
#include "host/kernel/diskstats.h"

#include "host/files.h"
#include "host/text.h"

namespace hm::host {

std::vector<DiskStats> parseDiskstats(std::string_view text) {
    std::vector<DiskStats> out;
    TextLines lines(text);
    std::string_view line;
    while (lines.next(line)) {
        const auto w = words(line);
        // Fourteen words are the numbers, the name and eleven counters, so counters[2] and
        // counters[6] always exist; shorter lines are dropped.
        if (w.size() < 14) continue;
        DiskStats d{w[0], w[1], w[2], {}};
        d.counters.reserve(w.size() - 3);
        for (size_t i = 3; i < w.size(); i++) d.counters.push_back(parseCounter(w[i]));
        out.push_back(std::move(d));
    }
    return out;
}

}  // namespace hm::host
