// Per-disk counters of /proc/diskstats, in bytes and seconds, and what
// udev's device database says of each disk.

#include "host/kernel/diskstats.h"

#include <map>

#include "host/files.h"
#include "host/text.h"
#include "metrics/node/collectors.h"

namespace hm::metrics {
namespace {

// The properties ("E:KEY=VALUE" lines) of a block device in udev's
// database (/run/udev/data/bMAJOR:MINOR); empty when it has no entry.
std::map<std::string, std::string, std::less<>> udevProperties(const Host& h,
                                                                std::string_view major,
                                                                std::string_view minor) {
    // std::less<> lets find() take a string_view without building a std::string.
    std::map<std::string, std::string, std::less<>> out;
    // The file is named "b" + major + ":" + minor and resolved under the host's root; for example,
    // major 8 and minor 0 give /run/udev/data/b8:0.
    const auto text = host::readFile(
        h.path("/run/udev/data/b" + std::string(major) + ":" + std::string(minor)));
    // A missing or unreadable file gives an empty map, so every property of that disk then reads
    // as empty.
    if (!text) return out;
    host::TextLines lines(*text);
    for (std::string_view line; lines.next(line);) {
        if (!line.starts_with("E:")) continue;
        line.remove_prefix(2);
        // Splits at the first '=', so values may contain '=' themselves: "E:ID_MODEL=Disk=X" gives
        // ID_MODEL → "Disk=X". Lines without '=' are skipped.
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        // emplace keeps the first value if a key repeats.
        out.emplace(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
    }
    return out;
}

}  // namespace

// Returns false only when /proc/diskstats cannot be read; every later lookup just leaves out
// labels or series.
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
    // Ignored devices are skipped before the udev lookup, so they cost no file reads.
    for (const auto& d : host::parseDiskstats(*text)) {
        if (files.settings.diskstats.ignored(d.name)) continue;
        // These labels are shared by the ATA and counter series; the info series build their own
        // label sets.
        const Labels labels{{"device", std::string(d.name)}};
        // Without an entry in udev's device database the descriptive labels
        // stay empty, as the node exporter leaves them.
        const auto udev = udevProperties(files.host, d.major, d.minor);
        // A missing key and an empty value both give "", so the checks below cannot tell them
        // apart.
        const auto property = [&udev](std::string_view key) {
            const auto it = udev.find(key);
            return it == udev.end() ? std::string() : it->second;
        };
        // The SCSI serial is preferred, with ID_SERIAL_SHORT as the fallback when it is empty.
        std::string serial = property("SCSI_IDENT_SERIAL");
        if (serial.empty()) serial = property("ID_SERIAL_SHORT");
        out.gauge("node_disk_info", "Info of /sys/block/<block_device>.", 1,
                  {{"device", std::string(d.name)},
                   {"major", std::string(d.major)},
                   {"minor", std::string(d.minor)},
                   {"model", property("ID_MODEL")},
                   {"path", property("ID_PATH")},
                   {"revision", property("ID_REVISION")},
                   {"serial", serial},
                   {"wwn", property("ID_WWN")}});
        // Device-mapper info is emitted only for disks whose DM_NAME is present and non-empty.
        if (const std::string name = property("DM_NAME"); !name.empty()) {
            out.gauge("node_disk_device_mapper_info", "Info about disk device mapper.", 1,
                      {{"device", std::string(d.name)},
                       {"lv_layer", property("DM_LV_LAYER")},
                       {"lv_name", property("DM_LV_NAME")},
                       {"name", name},
                       {"uuid", property("DM_UUID")},
                       {"vg_name", property("DM_VG_NAME")}});
        }
        // ATA series appear only when udev sets ID_ATA to a non-empty value.
        if (!property("ID_ATA").empty()) {
            static const struct {
                const char* key;
                const char* name;
                const char* help;
            } kAta[] = {
                {"ID_ATA_WRITE_CACHE", "node_disk_ata_write_cache", "ATA disk has a write cache."},
                {"ID_ATA_WRITE_CACHE_ENABLED", "node_disk_ata_write_cache_enabled",
                 "ATA disk has its write cache enabled."},
                {"ID_ATA_ROTATION_RATE_RPM", "node_disk_ata_rotation_rate_rpm",
                 "ATA disk rotation rate in RPMs (0 for SSDs)."},
            };
            for (const auto& a : kAta) {
                double v = 0;
                const std::string text = property(a.key);
                // The property is parsed as a number, so ID_ATA_ROTATION_RATE_RPM=7200 gives 7200;
                // an empty or unparsable value leaves that series out.
                if (!text.empty() && host::parseFloat(text, v)) out.gauge(a.name, a.help, v, labels);
            }
        }
        for (const auto& s : kSeries) {
            // A line with fewer counters simply lacks the later series; one with 11 counters, for
            // example, stops at the weighted I/O time (index 10).
            if (s.index >= d.counters.size()) continue;
            // For example, 2048 sectors read times 512 gives 1048576 bytes, and 1500 ms times
            // 0.001 gives 1.5 seconds.
            const double v = static_cast<double>(d.counters[s.index]) * s.scale;
            // The in-progress I/O count (index 8) is the only gauge in the table.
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
