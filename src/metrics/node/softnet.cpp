// Packets each processor's network softirq handled, dropped and ran out of
// quota for, from /proc/net/softnet_stat (one line per processor, in hex).

#include <charconv>

#include "host/text.h"
#include "metrics/node/collectors.h"

namespace hm::metrics {

// Each non-blank line is one processor, and the cpu label is its position among non-blank lines,
// not a value read from the line.
bool collectSoftnet(ScrapeFiles& files, Families& out) {
    const auto text = files.read("/proc/net/softnet_stat");
    if (!text) return false;
    size_t cpu = 0;
    for (const auto line : host::splitLines(*text)) {
        const auto w = host::words(line);
        if (w.empty()) continue;
        uint64_t v[3] = {};
        // A line with fewer than three fields fails the whole collector, and fields beyond the
        // third are ignored.
        if (w.size() < 3) return false;
        for (size_t i = 0; i < 3; i++) {
            // Parses base 16 with no prefix, so "0000a3f1" gives 41969. Trailing characters or a
            // value past 64 bits make the line, and the collector, fail.
            const auto [end, ec] = std::from_chars(w[i].data(), w[i].data() + w[i].size(), v[i], 16);
            if (ec != std::errc() || end != w[i].data() + w[i].size()) return false;
        }
        const Labels labels{{"cpu", std::to_string(cpu++)}};
        out.counter("node_softnet_processed_total", "Number of processed packets",
                    static_cast<double>(v[0]), labels);
        out.counter("node_softnet_dropped_total", "Number of dropped packets",
                    static_cast<double>(v[1]), labels);
        out.counter("node_softnet_times_squeezed_total",
                    "Number of times processing packets ran out of quota",
                    static_cast<double>(v[2]), labels);
    }
    return true;
}

}  // namespace hm::metrics
