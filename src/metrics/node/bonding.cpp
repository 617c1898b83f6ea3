// Bonded links from sysfs: for each master of /sys/class/net/bonding_masters,
// its configured slaves (bonding/slaves) and how many of them have link
// (their bonding_slave/mii_status is "up"; the slave's directory under the
// master is lower_SLAVE, slave_SLAVE on older kernels).

#include <cerrno>

#include "host/files.h"
#include "host/text.h"
#include "metrics/node/collectors.h"

namespace hm::metrics {

bool collectBonding(ScrapeFiles& files, Families& out) {
    const std::string root = files.host.path("/sys/class/net");
    const auto masters = host::readFile(root + "/bonding_masters");
    if (!masters) return false;  // no bonding driver: no data
    for (const auto master : host::words(*masters)) {
        const std::string dir = root + "/" + std::string(master);
        const auto slaves = host::readFile(dir + "/bonding/slaves");
        if (!slaves) return false;
        int configured = 0, active = 0;
        for (const auto slave : host::words(*slaves)) {
            const std::string name(slave);
            errno = 0;
            auto state = host::readFile(dir + "/lower_" + name + "/bonding_slave/mii_status");
            if (!state && errno == ENOENT) {
                state = host::readFile(dir + "/slave_" + name + "/bonding_slave/mii_status");
            }
            if (!state) return false;
            configured++;
            if (host::trim(*state) == "up") active++;
        }
        const Labels labels{{"master", std::string(master)}};
        out.gauge("node_bonding_slaves", "Number of configured slaves per bonding interface.",
                  configured, labels);
        out.gauge("node_bonding_active", "Number of active slaves per bonding interface.", active,
                  labels);
    }
    return true;
}

}  // namespace hm::metrics
