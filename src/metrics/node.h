#pragma once
// The host's figures in the forms Prometheus users know from the node
// exporter: the same metric names, types, label names, units and default
// exclusions, read through the host seam from kernel files and filesystem
// statistics only (no sleep, no tool run). Each source is a collector; a
// source whose file cannot be read adds no series and reports failure.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "host/kernel/stat.h"
#include "metrics/families.h"

namespace hm::metrics {

// The files of one scrape. Each collector reads its own files; /proc/stat,
// which feeds both cpu and stat, is read and parsed once for both.
class ScrapeFiles {
  public:
    explicit ScrapeFiles(const host::Host& host) : host(host) {}
    // The content of an absolute host path; nullopt when it cannot be read
    // or is empty.
    std::optional<std::string> read(std::string_view path) const;
    // /proc/stat parsed, once for the collectors that share it; nullptr
    // when it cannot be read.
    const host::StatFile* stat();

    const host::Host& host;

  private:
    std::optional<std::string> statText_;  // what stat_ points into
    std::optional<host::StatFile> stat_;
    bool statRead_ = false;
};

struct Collector {
    const char* name;  // the "collector" label of node_scrape_collector_success
    bool (*collect)(ScrapeFiles&, Families&);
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
