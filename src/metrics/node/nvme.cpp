// NVMe controllers from /sys/class/nvme: model, serial, firmware and the
// controller's state ("live", "resetting", "dead", ...) in one info series.

#include "host/files.h"
#include "metrics/node/collectors.h"

namespace hm::metrics {

bool collectNvme(ScrapeFiles& files, Families& out) {
    const std::string root = files.host.path("/sys/class/nvme");
    const auto controllers = host::listDirectory(root);
    if (!controllers) return false;  // no NVMe driver: no data
    for (const auto& c : *controllers) {
        const std::string dir = root + "/" + c.name;
        Labels labels{{"device", c.name}};
        for (const auto& [file, label] : {std::pair{"firmware_rev", "firmware_revision"},
                                          {"model", "model"},
                                          {"serial", "serial"},
                                          {"state", "state"}}) {
            auto value = host::readAttribute(dir + "/" + file);
            if (!value) return false;
            labels.push_back({label, std::move(*value)});
        }
        out.gauge("node_nvme_info",
                  "Non-numeric data from /sys/class/nvme/<device>, value is always 1.", 1,
                  std::move(labels));
    }
    return true;
}

}  // namespace hm::metrics
