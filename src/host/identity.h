#pragma once
// Who the host is: name, kernel, distribution, architecture, uptime.

#include <optional>
#include <string>

#include "host/host.h"

namespace hm::host {

struct OSInfo {
    std::string Kernel;
    std::string Distro;
    std::string Architecture;
};

OSInfo readOSInfo(const Host& host);
// PRETTY_NAME of /etc/os-release; "linux" when the file or the line is missing.
std::string readOSRelease(const Host& host);
// Seconds since boot; 0 when unreadable.
double readUptime(const Host& host);
// The host's name (gethostname(2) through the seam).
std::string readHostname(const Host& host);
// The kernel's identity (uname(2) through the seam); nullopt when the call fails.
std::optional<KernelIdentity> readKernelIdentity(const Host& host);

}  // namespace hm::host
