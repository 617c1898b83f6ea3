// Netfilter's connection tracking, where the module is loaded: the table's
// size and limit, and its statistics summed over the processors.

#include <charconv>

#include "host/kernel/net_dev.h"
#include "host/text.h"
#include "metrics/node/collectors.h"

namespace hm::metrics {

// All three files are read before anything is emitted, so if any one is missing (for example when
// the module is not loaded) the collector returns false and adds no series.
bool collectConntrack(ScrapeFiles& files, Families& out) {
    const auto count = files.read("/proc/sys/net/netfilter/nf_conntrack_count");
    const auto max = files.read("/proc/sys/net/netfilter/nf_conntrack_max");
    const auto stat = files.read("/proc/net/stat/nf_conntrack");
    if (!count || !max || !stat) return false;
    out.gauge("node_nf_conntrack_entries",
              "Number of currently allocated flow entries for connection tracking.",
              static_cast<double>(host::parseCounterFile(*count)));
    out.gauge("node_nf_conntrack_entries_limit", "Maximum size of connection tracking table.",
              static_cast<double>(host::parseCounterFile(*max)));
    // Each column name is both the header word looked up in the stat file and the suffix of the
    // series name, so "insert_failed" becomes node_nf_conntrack_stat_insert_failed.
    static const struct {
        const char* column;
        const char* help;
    } kStats[] = {
        {"found", "Number of searched entries which were successful."},
        {"invalid", "Number of packets seen which can not be tracked."},
        {"ignore", "Number of packets seen which are already connected to a conntrack entry."},
        {"insert", "Number of entries inserted into the list."},
        {"insert_failed", "Number of entries for which list insertion was attempted but failed."},
        {"drop", "Number of packets dropped due to conntrack failure."},
        {"early_drop",
         "Number of dropped conntrack entries to make room for new ones, if maximum table size was reached."},
        {"search_restart",
         "Number of conntrack table lookups which had to be restarted due to hashtable resizes."},
    };
    // The first line is a header naming the columns, and each later line is one processor's
    // values; each listed column is summed over all processor lines.
    const auto lines = host::splitLines(*stat);
    if (lines.empty()) return false;
    const auto header = host::words(lines[0]);
    for (const auto& s : kStats) {
        // header.size() marks "not found". If a name appears twice, the last match wins. A missing
        // column fails the collector after the earlier columns' series were already emitted.
        size_t column = header.size();
        for (size_t i = 0; i < header.size(); i++) {
            if (header[i] == s.column) column = i;
        }
        if (column == header.size()) return false;
        uint64_t sum = 0;
        for (size_t l = 1; l < lines.size(); l++) {
            const auto w = host::words(lines[l]);
            if (w.empty()) continue;  // the end of the last line
            // A processor line with fewer words than the header's column index fails the whole
            // collector.
            if (column >= w.size()) return false;
            uint64_t v = 0;
            // The values are hexadecimal, so "0000001a" adds 26. The whole word must parse, so any
            // trailing character fails the collector.
            const auto [end, ec] =
                std::from_chars(w[column].data(), w[column].data() + w[column].size(), v, 16);
            if (ec != std::errc() || end != w[column].data() + w[column].size()) return false;
            sum += v;
        }
        out.gauge(std::string("node_nf_conntrack_stat_") + s.column, s.help,
                  static_cast<double>(sum));
    }
    return true;
}

}  // namespace hm::metrics
