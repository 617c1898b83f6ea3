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
#include "host/links.h"
#include "metrics/families.h"
#include "metrics/settings.h"

namespace hm::metrics {

// The files of one scrape. Each collector reads its own files; /proc/stat,
// which feeds both cpu and stat, is read and parsed once for both, the
// mount table once for filesystem and btrfs, and the link dump once for
// netdev and netclass.
class ScrapeFiles {
  public:
    ScrapeFiles(const host::Host& host, const Settings& settings)
        : host(host), settings(settings) {}
    // The content of an absolute host path; nullopt when it cannot be read
    // or is empty.
    std::optional<std::string> read(std::string_view path) const;
    // /proc/stat parsed, once for the collectors that share it; nullptr
    // when it cannot be read.
    const host::StatFile* stat();
    // The mount table of the host's first process (the host's own view,
    // also when the service runs in a mount namespace of its own), read once
    // for the collectors that share it; nullptr when it cannot be read.
    const std::string* mountTable();
    // The running machine's interfaces over rtnetlink (host/links.h), dumped
    // once for netdev and netclass; nullptr when the dump fails.
    const std::vector<host::LinkStats>* linkDump();

    const host::Host& host;
    const Settings& settings;
    // Series a collector left out because they contradicted others (the
    // node exporter's gathering errors).
    size_t gatheringErrors = 0;
    // Lines for the service's log: what changed in a source since the last
    // scrape (the exposition knows no log; its caller writes them).
    std::vector<std::string> notes;

  private:
    std::optional<std::string> statText_;  // what stat_ points into
    std::optional<host::StatFile> stat_;
    bool statRead_ = false;
    std::optional<std::string> mounts_;
    bool mountsRead_ = false;
    std::optional<std::vector<host::LinkStats>> links_;
    bool linksRead_ = false;
};

struct Collector {
    const char* name;  // the "collector" label of node_scrape_collector_success
    bool (*collect)(ScrapeFiles&, Families&);
    // Its families come from outside (the textfile directory) and may
    // contradict the others': they join the exposition only where they
    // agree (see collect() in exposition.cpp).
    bool foreign = false;
};

// Every collector of this build, in the order of their names.
const std::vector<Collector>& nodeCollectors();
const Collector* findCollector(std::string_view name);

// node_memory_<Field>_bytes (or _<Field> for the unit-less counts), as the
// node exporter names a /proc/meminfo key.
std::string meminfoMetricName(std::string_view key, bool kB);


}  // namespace hm::metrics
