#include <unistd.h>

#include "host/files.h"
#include "host/system.h"
#include "host/text.h"

namespace hm::host {

std::string readOSRelease(const Host& host) {
    LineReader reader(host.path("/etc/os-release"));
    if (!reader.opened()) return "linux";
    std::string_view line;
    while (reader.next(line)) {
        if (!line.starts_with("PRETTY_NAME=")) continue;
        std::string_view v = line.substr(12);
        while (!v.empty() && v.front() == '"') v.remove_prefix(1);
        while (!v.empty() && v.back() == '"') v.remove_suffix(1);
        return std::string(v);
    }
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
    const std::string line = readFirstLine(host.path("/proc/uptime"));
    const auto w = words(line);
    if (w.empty()) return 0;
    double v;
    return parseFloat(w[0], v) ? v : 0;
}

long long countProcesses(const Host& host) {
    const auto entries = listDirectory(host.path("/proc"));
    if (!entries) return 0;
    long long count = 0;
    for (const auto& e : *entries) {
        int64_t pid;
        if (e.isDirectory && parseInt(e.name, pid)) count++;
    }
    return count;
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
