// The kernel's entropy pool, from /proc/sys/kernel/random.

#include "host/kernel/net_dev.h"
#include "metrics/node/collectors.h"

namespace hm::metrics {

// Both files must be readable before either gauge is added.
bool collectEntropy(ScrapeFiles& files, Families& out) {
    const auto available = files.read("/proc/sys/kernel/random/entropy_avail");
    const auto pool = files.read("/proc/sys/kernel/random/poolsize");
    if (!available || !pool) return false;
    out.gauge("node_entropy_available_bits", "Bits of available entropy.",
              static_cast<double>(host::parseCounterFile(*available)));
    out.gauge("node_entropy_pool_size_bits", "Bits of entropy pool.",
              static_cast<double>(host::parseCounterFile(*pool)));
    return true;
}

}  // namespace hm::metrics
