// Open file handles of the whole system, from /proc/sys/fs/file-nr
// ("allocated free maximum").

#include "host/files.h"
#include "host/text.h"
#include "metrics/node/collectors.h"

namespace hm::metrics {

bool collectFilefd(ScrapeFiles& files, Families& out) {
    const auto text = files.read("/proc/sys/fs/file-nr");
    if (!text) return false;
    // Only the first line is used, and it must have exactly three words. The middle "free" word is
    // neither parsed nor reported; for example, "1024 0 65536" gives allocated 1024 and maximum
    // 65536.
    const auto w = host::words(host::firstLine(*text));
    uint64_t allocated = 0, maximum = 0;
    if (w.size() != 3 || host::parseUint(w[0], allocated) != host::Parse::ok ||
        host::parseUint(w[2], maximum) != host::Parse::ok) {
        return false;
    }
    out.gauge("node_filefd_allocated", "File descriptor statistics: allocated.",
              static_cast<double>(allocated));
    out.gauge("node_filefd_maximum", "File descriptor statistics: maximum.",
              static_cast<double>(maximum));
    return true;
}

}  // namespace hm::metrics
