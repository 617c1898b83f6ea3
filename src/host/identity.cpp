#include "host/identity.h"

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
    if (host.gethostname) return host.gethostname();
    return readFirstLine(host.path("/proc/sys/kernel/hostname"));
}

std::optional<KernelIdentity> readKernelIdentity(const Host& host) {
    if (host.uname) return host.uname();
    const auto value = [&](const char* file) {
        return std::string(trim(readFirstLine(host.path(std::string("/proc/sys/kernel/") + file))));
    };
    return KernelIdentity{value("ostype"),  value("hostname"),   value("osrelease"),
                          value("version"), value("domainname"), value("arch")};
}

}  // namespace hm::host
