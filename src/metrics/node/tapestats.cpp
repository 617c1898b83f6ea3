// SCSI tape drives' I/O statistics from /sys/class/scsi_tape/stN/stats
// (the rewinding device stN; its mode and non-rewinding aliases stNa,
// nstN, ... share the drive): requests, bytes and time per direction, the
// other commands, residual counts and what is in flight. Times are
// nanoseconds in the files, seconds here.

#include "host/files.h"
#include "host/unique_fd.h"
#include "metrics/node/collectors.h"

namespace hm::metrics {

namespace {

// One row of the statistics table: the file's name in the drive's stats directory, the series it
// becomes with its help text, whether it is a gauge rather than a counter, and what its raw number
// is divided by.
struct Figure {
    const char* file;
    const char* series;
    const char* help;
    bool gauge;
    double divisor;
};
// The loop below takes the number at position i of what readStatistics returns as the value of row
// i, so the rows' order is the order of the values; only in_flight is a gauge, and the three _ns
// files carry divisor 1e9.
constexpr Figure kFigures[] = {
    {"in_flight", "node_tape_io_now", "The number of I/Os currently outstanding to this device.",
     true, 1},
    {"io_ns", "node_tape_io_time_seconds_total",
     "The amount of time spent waiting for all I/O to complete (including read and write). This "
     "includes "
     "tape movement commands such as seeking between file or set marks and implicit tape movement "
     "such as "
     "when rewind on close tape devices are used.",
     false, 1e9},
    {"other_cnt", "node_tape_io_others_total",
     "The number of I/Os issued to the tape drive other than read or write commands. The time "
     "taken to "
     "complete these commands uses the following calculation "
     "io_time_seconds_total-read_time_seconds_total-write_time_seconds_total",
     false, 1},
    {"read_byte_cnt", "node_tape_read_bytes_total", "The number of bytes read from the tape drive.",
     false, 1},
    {"read_cnt", "node_tape_reads_completed_total",
     "The number of read requests issued to the tape drive.", false, 1},
    {"read_ns", "node_tape_read_time_seconds_total",
     "The amount of time spent waiting for read requests to complete.", false, 1e9},
    {"resid_cnt", "node_tape_residual_total",
     "The number of times during a read or write we found the residual amount to be non-zero. This "
     "should "
     "mean that a program is issuing a read larger thean the block size on tape. For write not all "
     "data made "
     "it to tape.",
     false, 1},
    {"write_byte_cnt", "node_tape_written_bytes_total",
     "The number of bytes written to the tape drive.", false, 1},
    {"write_cnt", "node_tape_writes_completed_total",
     "The number of write requests issued to the tape drive.", false, 1},
    {"write_ns", "node_tape_write_time_seconds_total",
     "The amount of time spent waiting for write requests to complete.", false, 1e9},
};

}  // namespace

bool collectTapestats(ScrapeFiles& files, Families& out) {
    const std::string root = files.host.path("/sys/class/scsi_tape");
    const auto entries = host::listDirectory(root);
    if (!entries) return false;  // no tape driver: no data
    for (const auto& e : *entries) {
        // stN itself, not its aliases stNa, stNl, nstN, ...
        const auto drive = digitsAfter(e.name, "st");
        // Keeps a name that is "st" and its digits and nothing more: for "st12" the digits are
        // "12" and 2 + 2 = 4 is the name's length; an alias such as "st12a" is longer than that
        // and is skipped.
        if (!drive || drive->size() + 2 != e.name.size()) continue;
        const host::UniqueFd stats(host::openDirectory(root + "/" + e.name + "/stats"));
        // A drive whose stats directory cannot be opened fails the whole collector, not just that
        // drive.
        if (stats.get() < 0) return false;
        std::vector<uint64_t> values;
        if (!readStatistics(stats.get(), kFigures, values)) return false;
        for (size_t i = 0; i < std::size(kFigures); i++) {
            const Figure& f = kFigures[i];
            const uint64_t n = values[i];
            // Nanoseconds become seconds: a read_ns of 2500000000 gives 2.5; rows with divisor 1
            // keep their count as it is.
            const double v = static_cast<double>(n) / f.divisor;
            if (f.gauge) {
                // Every series is labelled with the drive's own name, e.g. device="st0".
                out.gauge(f.series, f.help, v, {{"device", e.name}});
            } else {
                out.counter(f.series, f.help, v, {{"device", e.name}});
            }
        }
    }
    // A listable directory with no drive in it still succeeds, emitting nothing.
    return true;
}

}  // namespace hm::metrics
