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
    struct Bond {
        std::string master;
        int slaves = 0, active = 0;
    };
    std::vector<Bond> bonds;
    for (const auto master : host::words(*masters)) {
        Bond b{std::string(master)};
        const std::string dir = root + "/" + b.master;
        const auto slaves = host::readFile(dir + "/bonding/slaves");
        if (!slaves) return false;
        for (const auto slave : host::words(*slaves)) {
            const std::string name(slave);
            errno = 0;
            auto state = host::readFile(dir + "/lower_" + name + "/bonding_slave/mii_status");
            if (!state && errno == ENOENT) {
                state = host::readFile(dir + "/slave_" + name + "/bonding_slave/mii_status");
            }
            if (!state) return false;
            b.slaves++;
            if (host::trim(*state) == "up") b.active++;
        }
        bonds.push_back(std::move(b));
    }
    for (const auto& b : bonds) {
        out.gauge("node_bonding_slaves", "Number of configured slaves per bonding interface.", b.slaves,
                  {{"master", b.master}});
        out.gauge("node_bonding_active", "Number of active slaves per bonding interface.", b.active,
                  {{"master", b.master}});
    }
    return true;
}

}  // namespace hm::metrics
