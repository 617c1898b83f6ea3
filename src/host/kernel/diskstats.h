#pragma once
// /proc/diskstats: one line per block device, its counters after the
// major and minor numbers and the name.

#include <cstdint>
#include <string_view>
#include <vector>

namespace hm::host {

struct DiskStats {
    std::string_view major;
    std::string_view minor;
    std::string_view name;
    // The counters in the kernel's order: reads completed, reads merged,
    // sectors read, ms reading, writes completed, writes merged, sectors
    // written, ms writing, I/Os in progress, ms doing I/O, weighted ms, then
    // the discard and flush counters of newer kernels. A word that is not a
    // number counts 0; one too large counts as the largest 64-bit value.
    std::vector<uint64_t> counters;
    uint64_t sectorsRead() const { return counters[2]; }
    uint64_t sectorsWritten() const { return counters[6]; }
};

// The lines with at least 14 words, in file order. Names point into text.
std::vector<DiskStats> parseDiskstats(std::string_view text);

}  // namespace hm::host
