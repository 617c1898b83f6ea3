// Whether SELinux is on, and its enforcement mode as configured
// (/etc/selinux/config) and as running (the selinux filesystem's enforce
// file): 1 enforcing, 0 permissive, -1 disabled.

#include "host/files.h"
#include "host/text.h"
#include "metrics/node/collectors.h"

namespace hm::metrics {

namespace {

// SELINUX= of the configuration file.
double configuredMode(const std::string& file) {
    const auto text = host::readFile(file);
    if (!text) return -1;
    host::TextLines lines(*text);
    for (std::string_view line; lines.next(line);) {
        line = host::trim(line);
        if (!line.starts_with("SELINUX=")) continue;
        const auto value = host::trim(line.substr(8));
        if (value == "enforcing") return 1;
        if (value == "permissive") return 0;
        return -1;
    }
    return -1;
}

}  // namespace

bool collectSelinux(ScrapeFiles& files, Families& out) {
    // The selinux filesystem is mounted at /sys/fs/selinux where the kernel
    // has SELinux on; its enforce file says how it runs now.
    const auto enforce = host::readAttribute(files.host.path("/sys/fs/selinux/enforce"));
    if (!enforce || (*enforce != "0" && *enforce != "1")) {
        out.gauge("node_selinux_enabled", "SELinux is enabled, 1 is true, 0 is false", 0);
        return true;
    }
    out.gauge("node_selinux_enabled", "SELinux is enabled, 1 is true, 0 is false", 1);
    out.gauge("node_selinux_config_mode", "Configured SELinux enforcement mode",
              configuredMode(files.host.rootPath("/etc/selinux/config")));
    out.gauge("node_selinux_current_mode", "Current SELinux enforcement mode",
              *enforce == "1" ? 1 : 0);
    return true;
}

}  // namespace hm::metrics
