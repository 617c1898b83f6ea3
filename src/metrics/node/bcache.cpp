// bcache (an SSD caching hard disks) from /sys/fs/bcache/<set-uuid>: each
// cache set's btree and journal figures, each backing device's dirty data,
// writeback controller and hit and bypass totals (bdevN), and each cache
// device's errors and bytes written (cacheN).
//
// The kernel prints sizes "humanized" (bch_hprint): "12.1M", "-279.4k",
// where the digit after the point counts tenths of 1024 ("1.5k" is 1.5 *
// 1024 only roughly); they are read back as the exporter 1.5 reads them.

#include <cmath>
#include <cstdint>
#include <string_view>

#include "host/files.h"
#include "host/text.h"
#include "host/unique_fd.h"
#include "metrics/node/collectors.h"
#include "metrics/text_format.h"

namespace hm::metrics {

namespace {

// bch_hprint's figure without its unit letter: whole part, then tenths
// of 1024 after the point.
std::optional<double> pseudoFloat(std::string_view s) {
    const size_t dot = s.find('.');
    const auto whole = parseGoFloat(s.substr(0, dot));
    if (!whole || dot == std::string_view::npos) return whole;
    std::string_view tenths = s.substr(dot + 1);
    tenths = tenths.substr(0, tenths.find('.'));
    const auto fraction = parseGoFloat(tenths);
    if (!fraction) return std::nullopt;
    return *whole + *fraction / 10.24;
}

// A humanized size: a number, or a figure and a unit letter (k, M, G, ...
// powers of 1024; a letter not among them counts 0).
std::optional<uint64_t> dehumanize(std::string_view s) {
    if (s.empty()) return std::nullopt;
    double multiplier = 1;
    std::optional<double> mantissa;
    if (s.back() > '9') {
        multiplier = 0;
        static constexpr std::string_view kUnits = "kMGTPEZY";
        if (const size_t at = kUnits.find(s.back()); at != std::string_view::npos) {
            multiplier = std::ldexp(1.0, 10 * static_cast<int>(at + 1));
        }
        mantissa = pseudoFloat(s.substr(0, s.size() - 1));
    } else {
        mantissa = parseGoFloat(s);
    }
    // No kernel writes a negative or endless size here.
    if (!mantissa || !(*mantissa >= 0)) return std::nullopt;
    const double bytes = *mantissa * multiplier;
    if (!(bytes < 18446744073709551616.0)) return std::nullopt;
    return static_cast<uint64_t>(bytes);
}

// The same with an optional minus sign (the writeback controller's terms).
std::optional<double> dehumanizeSigned(std::string_view s) {
    const bool negative = s.starts_with('-');
    const auto v = dehumanize(negative ? s.substr(1) : s);
    if (!v) return std::nullopt;
    return negative ? -static_cast<double>(*v) : static_cast<double>(*v);
}

// The files of one cache set, read in turn under its open directory (each
// a sysfs attribute: one read, at most a page); the first that cannot be
// read or holds no size fails the set (and the collector).
class SetReader {
  public:
    explicit SetReader(const std::string& dir) : dir_(host::openDirectory(dir)), ok_(dir_.get() >= 0) {}
    bool ok() const { return ok_; }

    uint64_t value(const std::string& file) {
        if (!ok_) return 0;
        auto text = host::readAttributeAt(dir_.get(), file.c_str(), false);
        // The file's last byte is its line feed.
        if (!text || text->empty()) return fail();
        text->pop_back();
        const auto v = dehumanize(*text);
        return v ? *v : fail();
    }

    // Lines "name:<blanks>value"; each named one must parse.
    template <typename Each>
    void lines(const std::string& file, Each each) {
        if (!ok_) return;
        const auto text = host::readAttributeAt(dir_.get(), file.c_str(), false);
        if (!text) {
            fail();
            return;
        }
        host::TextLines lines(*text);
        for (std::string_view line; ok_ && lines.next(line);) {
            const auto fields = host::words(line);
            if (!fields.empty() && !each(line, fields.back())) fail();
        }
    }

  private:
    uint64_t fail() {
        ok_ = false;
        return 0;
    }

    host::UniqueFd dir_;
    bool ok_;
};

struct Writeback {
    double rate = 0, target = 0, proportional = 0, integral = 0, change = 0;
};

bool writebackLine(std::string_view line, std::string_view last, Writeback& w) {
    auto trimmed = [](std::string_view s, std::string_view suffix) {
        return s.ends_with(suffix) ? s.substr(0, s.size() - suffix.size()) : s;
    };
    auto unsignedTo = [](std::string_view s, double& out) {
        const auto v = dehumanize(s);
        if (v) out = static_cast<double>(*v);
        return v.has_value();
    };
    auto signedTo = [](std::string_view s, double& out) {
        const auto v = dehumanizeSigned(s);
        if (v) out = *v;
        return v.has_value();
    };
    double ignored = 0;
    if (line.starts_with("rate:")) return unsignedTo(trimmed(last, "/sec"), w.rate);
    if (line.starts_with("dirty:")) return unsignedTo(last, ignored);
    if (line.starts_with("target:")) return unsignedTo(last, w.target);
    if (line.starts_with("proportional:")) return signedTo(last, w.proportional);
    if (line.starts_with("integral:")) return signedTo(last, w.integral);
    if (line.starts_with("change:")) return signedTo(trimmed(last, "/sec"), w.change);
    if (line.starts_with("next io:")) {
        int64_t ms = 0;
        return host::parseInt(trimmed(last, "ms"), ms);
    }
    return true;
}

struct Totals {
    const char* file;
    const char* series;
    const char* help;
};
constexpr Totals kTotals[] = {
    {"bypassed", "node_bcache_bypassed_bytes_total",
     "Amount of IO (both reads and writes) that has bypassed the cache."},
    {"cache_bypass_hits", "node_bcache_cache_bypass_hits_total", "Hits for IO intended to skip the cache."},
    {"cache_bypass_misses", "node_bcache_cache_bypass_misses_total",
     "Misses for IO intended to skip the cache."},
    {"cache_hits", "node_bcache_cache_hits_total", "Hits counted per individual IO as bcache sees them."},
    {"cache_miss_collisions", "node_bcache_cache_miss_collisions_total",
     "Instances where data insertion from cache miss raced with write (data already present)."},
    {"cache_misses", "node_bcache_cache_misses_total",
     "Misses counted per individual IO as bcache sees them."},
    {"cache_readaheads", "node_bcache_cache_readaheads_total", "Count of times readahead occurred."},
};

// Every period directory holds these.
void readPeriod(SetReader& r, const std::string& dir, uint64_t (&values)[std::size(kTotals)]) {
    for (size_t i = 0; i < std::size(kTotals); i++) values[i] = r.value(dir + "/" + kTotals[i].file);
}

bool collectSet(const std::string& dir, const std::string& uuid, bool priorityStats, Families& out) {
    SetReader r(dir);
    const double keySize = static_cast<double>(r.value("average_key_size"));
    const double btreeCache = static_cast<double>(r.value("btree_cache_size"));
    const double available = static_cast<double>(r.value("cache_available_percent"));
    const double congested = static_cast<double>(r.value("congested"));
    const double rootUsage = static_cast<double>(r.value("root_usage_percent"));
    const double depth = static_cast<double>(r.value("tree_depth"));
    const double journal = static_cast<double>(r.value("internal/active_journal_entries"));
    const double nodes = static_cast<double>(r.value("internal/btree_nodes"));
    const double readMicros = static_cast<double>(r.value("internal/btree_read_average_duration_us"));
    const double races = static_cast<double>(r.value("internal/cache_read_races"));
    // The set's own period totals and the backing devices' five-minute ones
    // are not reported (the exporter 1.5 reads them all the same, a third
    // of its files, and fails where one is missing).
    if (!r.ok()) return false;

    const Labels labels{{"uuid", uuid}};
    out.gauge("node_bcache_average_key_size_sectors", "Average data per key in the btree (sectors).", keySize, labels);
    out.gauge("node_bcache_btree_cache_size_bytes", "Amount of memory currently used by the btree cache.",
              btreeCache, labels);
    out.gauge("node_bcache_cache_available_percent",
              "Percentage of cache device without dirty data, usable for writeback (may contain clean "
              "cached data).",
              available, labels);
    out.gauge("node_bcache_congested", "Congestion.", congested, labels);
    out.gauge("node_bcache_root_usage_percent",
              "Percentage of the root btree node in use (tree depth increases if too high).", rootUsage, labels);
    out.gauge("node_bcache_tree_depth", "Depth of the btree.", depth, labels);
    out.gauge("node_bcache_active_journal_entries", "Number of journal entries that are newer than the index.",
              journal, labels);
    out.gauge("node_bcache_btree_nodes", "Total nodes in the btree.", nodes, labels);
    // The kernel's figure is in microseconds (the exporter 1.5 takes them
    // for nanoseconds and reports a thousandth of the time).
    out.gauge("node_bcache_btree_read_average_duration_seconds", "Average btree read duration.",
              readMicros / 1e6, labels);
    out.counter("node_bcache_cache_read_races_total",
                "Counts instances where while data was being read from the cache, the bucket was reused "
                "and invalidated - i.e. where the pointer was stale after the read completed.",
                races, labels);

    const auto entries = host::listDirectory(dir);
    if (!entries) return false;
    for (const auto& e : *entries) {
        if (!digitsAfter(e.name, "bdev")) continue;  // bdevN, the glob bdev[0-9]*
        const double dirty = static_cast<double>(r.value(e.name + "/dirty_data"));
        Writeback w;
        r.lines(e.name + "/writeback_rate_debug",
                [&](std::string_view line, std::string_view last) { return writebackLine(line, last, w); });
        uint64_t totals[std::size(kTotals)];
        readPeriod(r, e.name + "/stats_total", totals);
        if (!r.ok()) return false;
        const Labels bdev{{"backing_device", e.name}, {"uuid", uuid}};
        out.gauge("node_bcache_dirty_data_bytes", "Amount of dirty data for this backing device in the cache.",
                  dirty, bdev);
        out.gauge("node_bcache_dirty_target_bytes",
                  "Current dirty data target threshold for this backing device in bytes.", w.target, bdev);
        out.gauge("node_bcache_writeback_rate", "Current writeback rate for this backing device in bytes.",
                  w.rate, bdev);
        out.gauge("node_bcache_writeback_rate_proportional_term",
                  "Current result of proportional controller, part of writeback rate", w.proportional, bdev);
        out.gauge("node_bcache_writeback_rate_integral_term",
                  "Current result of integral controller, part of writeback rate", w.integral, bdev);
        out.gauge("node_bcache_writeback_change", "Last writeback rate change step for this backing device.",
                  w.change, bdev);
        for (size_t i = 0; i < std::size(kTotals); i++) {
            out.counter(kTotals[i].series, kTotals[i].help, static_cast<double>(totals[i]), bdev);
        }
    }
    for (const auto& e : *entries) {
        if (!digitsAfter(e.name, "cache")) continue;
        const double errors = static_cast<double>(r.value(e.name + "/io_errors"));
        const double metadata = static_cast<double>(r.value(e.name + "/metadata_written"));
        const double written = static_cast<double>(r.value(e.name + "/written"));
        double unused = 0, overhead = 0;
        if (priorityStats) {
            r.lines(e.name + "/priority_stats", [&](std::string_view line, std::string_view last) {
                double* to = line.starts_with("Unused:")     ? &unused
                             : line.starts_with("Metadata:") ? &overhead
                                                             : nullptr;
                if (!to) return true;
                uint64_t percent = 0;
                if (last.ends_with('%')) last.remove_suffix(1);
                if (host::parseUint(last, percent) != host::Parse::ok) return false;
                *to = static_cast<double>(percent);
                return true;
            });
        }
        if (!r.ok()) return false;
        const Labels cache{{"cache_device", e.name}, {"uuid", uuid}};
        out.gauge("node_bcache_io_errors", "Number of errors that have occurred, decayed by io_error_halflife.",
                  errors, cache);
        out.counter("node_bcache_metadata_written_bytes_total",
                    "Sum of all non data writes (btree writes and all other metadata).", metadata, cache);
        out.counter("node_bcache_written_bytes_total", "Sum of all data that has been written to the cache.",
                    written, cache);
        if (priorityStats) {
            out.gauge("node_bcache_priority_stats_unused_percent",
                      "The percentage of the cache that doesn't contain any data.", unused, cache);
            out.gauge("node_bcache_priority_stats_metadata_percent", "Bcache's metadata overhead.", overhead, cache);
        }
    }
    return true;
}

}  // namespace

bool collectBcache(ScrapeFiles& files, Families& out) {
    const std::string root = files.host.path("/sys/fs/bcache");
    const auto entries = host::listDirectory(root);
    if (!entries) return true;  // no bcache module: nothing to report
    for (const auto& e : *entries) {
        // Cache sets are named by UUID; register and register_quiet are the
        // module's own files.
        if (e.name.find('-') == std::string::npos) continue;
        if (!collectSet(root + "/" + e.name, e.name, files.settings.bcachePriorityStats, out)) return false;
    }
    return true;
}

}  // namespace hm::metrics
