/*
 * Reads the host's identity through the Host seam: the distribution's name from os-release, the
 * kernel line from /proc/version, uptime, hostname and the uname fields. Hostname and kernel
 * identity use the host's call seams when they are set and otherwise read the kernel's files under
 * /proc/sys/kernel through host.path.
 */
#include "host/identity.h"

#include "host/files.h"
#include "host/kernel/loadavg.h"
#include "host/kernel/os_release.h"
#include "host/sources.h"
#include "host/text.h"

namespace hm::host {

std::string readOSRelease(const Host& host) {
    const std::string text = readSourceText(host, "/etc/os-release", "os-release");
    std::string name;
    if (osReleaseValue(parseOSRelease(text), "PRETTY_NAME", name)) return name;
    // Only text that is present but lacks PRETTY_NAME is reported as unparsed here; empty text
    // goes straight to the default.
    if (!text.empty()) SourceReport::failed("os-release", "unparsed");
    return "linux";
}

OSInfo readOSInfo(const Host& host) {
    OSInfo info;
    info.Distro = readOSRelease(host);
    info.Kernel = std::string(trim(firstLine(readSourceText(host, "/proc/version", "proc-version"))));
    info.Architecture = "amd64";
    return info;
}

double readUptime(const Host& host) {
    return parseUptime(readSourceText(host, "/proc/uptime", "proc-uptime"));
}

std::string readHostname(const Host& host) {
    if (host.gethostname) return host.gethostname();
    return readFirstLine(host.path("/proc/sys/kernel/hostname"));
}

std::optional<KernelIdentity> readKernelIdentity(const Host& host) {
    if (host.uname) return host.uname();
    const auto value = [&](const char* file) {
        // Each field is the trimmed first line of its file; a missing file gives "" for that
        // field, so this fallback never answers nullopt.
        return std::string(trim(readFirstLine(host.path(std::string("/proc/sys/kernel/") + file))));
    };
    return KernelIdentity{value("ostype"),  value("hostname"),   value("osrelease"),
                          value("version"), value("domainname"), value("arch")};
}

}  // namespace hm::host
