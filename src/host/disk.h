#pragma once
// Disk throughput of the busiest whole disk, over a one-second window.

#include <cstdint>
#include <utility>

#include "host/host.h"

namespace hm::host {

// Sectors read and written of the whole disk with the most sectors read
// (sda, vda or nvme0n1 as the fallback); 0 and 0 when none.
std::pair<uint64_t, uint64_t> getDiskSectors(const Host& host);
// MB read and written per second over 1 s, rounded to two places.
std::pair<double, double> readDiskSpeed(const Host& host);

}  // namespace hm::host
