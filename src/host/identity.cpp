#include "host/identity.h"

#include <unistd.h>

#include "host/files.h"
#include "host/kernel/loadavg.h"
#include "host/kernel/os_release.h"
#include "host/text.h"

namespace hm::host {

std::string readOSRelease(const Host& host) {
    const auto text = readFile(host.path("/etc/os-release"));
    std::string name;
    if (text && osReleaseValue(parseOSRelease(*text), "PRETTY_NAME", name)) return name;
    return "linux";
}

OSInfo readOSInfo(const Host& host) {
    OSInfo info;
    info.Distro = readOSRelease(host);
    info.Kernel = std::string(trim(readFirstLine(host.path("/proc/version"))));
    info.Architecture = "amd64";
    return info;
}

double readUptime(const Host& host) {
    return parseUptime(readText(host.path("/proc/uptime")));
}

std::string readHostname(const Host& host) {
    // The kernel's own copy of the name; uname gives the same on the real host.
    std::string name = readFirstLine(host.path("/proc/sys/kernel/hostname"));
    if (!name.empty() || host.root != "/") return name;
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return "";
    return buf;
}

}  // namespace hm::host
