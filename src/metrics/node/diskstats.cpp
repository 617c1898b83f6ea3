// Per-disk counters of /proc/diskstats, in bytes and seconds.

#include "host/kernel/diskstats.h"

#include "metrics/node/collectors.h"

namespace hm::metrics {

bool collectDiskstats(ScrapeFiles& files, Families& out) {
    const auto text = files.read("/proc/diskstats");
    if (!text) return false;
    struct Series {
        size_t index;  // into the counters after the name
        const char* name;
        const char* help;
        double scale;
        bool counter;
    };
    // Sectors are 512 bytes and times are milliseconds, whatever the device.
    static const Series kSeries[] = {
        {0, "node_disk_reads_completed_total", "The total number of reads completed successfully.",
         1, true},
        {1, "node_disk_reads_merged_total", "The total number of reads merged.", 1, true},
        {2, "node_disk_read_bytes_total", "The total number of bytes read successfully.", 512,
         true},
        {3, "node_disk_read_time_seconds_total", "The total number of seconds spent by all reads.",
         0.001, true},
        {4, "node_disk_writes_completed_total",
         "The total number of writes completed successfully.", 1, true},
        {5, "node_disk_writes_merged_total", "The number of writes merged.", 1, true},
        {6, "node_disk_written_bytes_total", "The total number of bytes written successfully.", 512,
         true},
        {7, "node_disk_write_time_seconds_total",
         "This is the total number of seconds spent by all writes.", 0.001, true},
        {8, "node_disk_io_now", "The number of I/Os currently in progress.", 1, false},
        {9, "node_disk_io_time_seconds_total", "Total seconds spent doing I/Os.", 0.001, true},
        {10, "node_disk_io_time_weighted_seconds_total",
         "The weighted # of seconds spent doing I/Os.", 0.001, true},
        {11, "node_disk_discards_completed_total",
         "The total number of discards completed successfully.", 1, true},
        {12, "node_disk_discards_merged_total", "The total number of discards merged.", 1, true},
        {13, "node_disk_discarded_sectors_total",
         "The total number of sectors discarded successfully.", 1, true},
        {14, "node_disk_discard_time_seconds_total",
         "This is the total number of seconds spent by all discards.", 0.001, true},
        {15, "node_disk_flush_requests_total",
         "The total number of flush requests completed successfully", 1, true},
        {16, "node_disk_flush_requests_time_seconds_total",
         "This is the total number of seconds spent by all flush requests.", 0.001, true},
    };
    for (const auto& d : host::parseDiskstats(*text)) {
        if (files.settings.diskstats.ignored(d.name)) continue;
        const Labels labels{{"device", std::string(d.name)}};
        // Without udev's device database the descriptive labels stay empty,
        // as the node exporter leaves them.
        out.gauge("node_disk_info", "Info of /sys/block/<block_device>.", 1,
                  {{"device", std::string(d.name)},
                   {"major", std::string(d.major)},
                   {"minor", std::string(d.minor)},
                   {"model", ""},
                   {"path", ""},
                   {"revision", ""},
                   {"serial", ""},
                   {"wwn", ""}});
        for (const auto& s : kSeries) {
            if (s.index >= d.counters.size()) continue;
            const double v = static_cast<double>(d.counters[s.index]) * s.scale;
            if (s.counter) {
                out.counter(s.name, s.help, v, labels);
            } else {
                out.gauge(s.name, s.help, v, labels);
            }
        }
    }
    return true;
}

}  // namespace hm::metrics
