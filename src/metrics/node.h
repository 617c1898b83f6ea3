#pragma once
// The host's figures in the forms Prometheus users know from the node
// exporter: the same metric names, types, label names, units and default
// exclusions, read through the host seam from kernel files and filesystem
// statistics only (no sleep, no tool run). Each source is a collector; a
// source whose file cannot be read adds no series and reports failure.

#include <string>
#include <vector>

#include "host/host.h"
#include "metrics/families.h"

namespace hm::metrics {

struct Collector {
    const char* name;  // the "collector" label of node_scrape_collector_success
    bool (*collect)(const host::Host&, Families&);
};

// cpu, diskstats, filesystem, hwmon, loadavg, meminfo, netdev, os, stat,
// thermal_zone, time, uname: in that order.
const std::vector<Collector>& nodeCollectors();

// node_memory_<Field>_bytes (or _<Field> for the unit-less counts), as the
// node exporter names a /proc/meminfo key.
std::string meminfoMetricName(std::string_view key, bool kB);

// The node exporter's default exclusions (as Debian builds it).
bool excludedDisk(std::string_view device);
bool excludedMountPoint(std::string_view mountPoint);
bool excludedFilesystemType(std::string_view type);

}  // namespace hm::metrics
