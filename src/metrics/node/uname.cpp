// The kernel's identity, as uname(2) gives it.

#include "host/identity.h"
#include "metrics/node/collectors.h"

namespace hm::metrics {

bool collectUname(ScrapeFiles& files, Families& out) {
    const auto k = host::readKernelIdentity(files.host);
    // Fails when the identity cannot be read, or when both sysname and release came back empty.
    if (!k || (k->sysname.empty() && k->release.empty())) return false;
    // A single series of value 1 carrying each of the six uname fields as a label.
    out.gauge("node_uname_info", "Labeled system information as provided by the uname system call.",
              1,
              {{"domainname", k->domainname},
               {"machine", k->machine},
               {"nodename", k->nodename},
               {"release", k->release},
               {"sysname", k->sysname},
               {"version", k->version}});
    return true;
}

}  // namespace hm::metrics
