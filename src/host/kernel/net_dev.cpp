/*
 * Parses /proc/net/dev text into receive and transmit counter arrays per interface, and reads a
 * single-number statistics file; both take text already read.
 */
#include "host/kernel/net_dev.h"

#include "host/files.h"
#include "host/text.h"

namespace hm::host {

std::vector<NetDevStats> parseNetDev(std::string_view text) {
    std::vector<NetDevStats> out;
    TextLines lines(text);
    std::string_view line;
    while (lines.next(line)) {
        // Header lines have no colon and are skipped; the name is what precedes it, trimmed.
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const auto w = words(line.substr(colon + 1));
        if (w.size() < 16) continue;
        NetDevStats s;
        s.name = trim(line.substr(0, colon));
        bool ok = !s.name.empty();
        for (size_t i = 0; i < 16 && ok; i++) {
            // Words 0 to 7 fill receive, 8 to 15 transmit; words past the sixteenth are ignored,
            // and one bad number drops the whole line.
            uint64_t& slot = i < 8 ? s.receive[i] : s.transmit[i - 8];
            ok = parseUint(w[i], slot) == Parse::ok;
        }
        if (ok) out.push_back(s);
    }
    return out;
}

uint64_t parseCounterFile(std::string_view text) {
    const std::string_view line = firstLine(text);
    if (line.empty()) return 0;
    return parseCounter(trim(line));
}

}  // namespace hm::host
