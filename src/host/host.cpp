/*
 * Builds the running machine's Host, maps absolute host paths to where a Host keeps them, and
 * keeps the per-thread tool budget. Host::real fills every seam with the real system calls once,
 * on first use. path, rootPath and mountPoint translate between host paths and a root, procfs,
 * sysfs or udev tree placed elsewhere. ToolBudget objects form a per-thread stack through
 * currentBudget, and Host::pause pushes the innermost budget's end back by each pause.
 */
#include "host/host.h"

#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace hm::host {

long long affinityCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // An unreadable mask, or one counting zero processors, falls back to 1.
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int n = CPU_COUNT(&set);
    return n > 0 ? n : 1;
}

std::vector<SystemdEndpoint> systemdEndpoints() {
    std::vector<SystemdEndpoint> out;
    // The manager's own socket answers root only; it needs no bus daemon
    // (systemctl asks it the same way).
    if (::geteuid() == 0) out.push_back({"unix:path=/run/systemd/private", false});
    const char* system = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    // An unset or empty DBUS_SYSTEM_BUS_ADDRESS falls back to the standard system bus socket.
    out.push_back({system != nullptr && *system != '\0' ? system : "unix:path=/run/dbus/system_bus_socket", true});
    return out;
}

const Host& Host::real() {
    // A function-local static is initialised once, even when several threads call real() at the
    // same time.
    static const Host host = [] {
        Host h;
        h.root = "/";
        const char* path = std::getenv("PATH");
        h.searchPath = path != nullptr ? path : "";
        h.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
        h.cores = affinityCount();
        h.netlink = true;
        h.systemdEndpoints = host::systemdEndpoints();
        h.statfs = [](const std::string& p, struct statfs* st) { return ::statfs(p.c_str(), st); };
        h.adjtimex = [](struct timex* t) { return ::adjtimex(t); };
        h.uname = []() -> std::optional<KernelIdentity> {
            struct utsname u {};
            if (::uname(&u) != 0) return std::nullopt;
            return KernelIdentity{u.sysname, u.nodename,   u.release,
                                  u.version, u.domainname, u.machine};
        };
        h.gethostname = [] {
            char buf[256] = {};
            // Passing one byte less than the buffer keeps its last byte zero, so the string stays
            // terminated even when the name is cut short.
            if (::gethostname(buf, sizeof buf - 1) != 0) return std::string();
            return std::string(buf);
        };
        return h;
    }();
    return host;
}

namespace {

// base joined with the rest of an absolute path ("" or "/..."); a trailing
// slash of base is not doubled.
std::string joined(std::string_view base, std::string_view rest) {
    std::string out(base);
    if (!out.empty() && out.back() == '/') out.pop_back();
    out.append(rest);
    // Base "/host/" with rest "/etc" gives "/host/etc"; an empty base with an empty rest gives
    // "/".
    if (out.empty()) out = "/";
    return out;
}

// Whether path is dir or lies below it.
bool within(std::string_view path, std::string_view dir) {
    // "/proc" matches "/proc" and "/proc/stat" but not "/procfoo".
    return path.starts_with(dir) && (path.size() == dir.size() || path[dir.size()] == '/');
}

}  // namespace

std::string Host::rootPath(std::string_view absolute) const {
    if (root.empty() || root == "/") return std::string(absolute);
    return joined(root, absolute);
}

std::string Host::path(std::string_view absolute) const {
    // The prefix's length is cut off and the leading slash of what follows is kept: with procfs
    // "/hp", "/proc/stat" becomes "/hp/stat".
    if (!procfs.empty() && within(absolute, "/proc")) return joined(procfs, absolute.substr(5));
    if (!sysfs.empty() && within(absolute, "/sys")) return joined(sysfs, absolute.substr(4));
    if (!udevData.empty() && within(absolute, "/run/udev/data")) {
        return joined(udevData, absolute.substr(14));
    }
    return rootPath(absolute);
}

std::string Host::mountPoint(std::string_view seen) const {
    std::string_view base = root;
    while (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
    if (base.empty() || base == "/" || !within(seen, base)) return std::string(seen);
    seen.remove_prefix(base.size());
    return seen.empty() ? "/" : std::string(seen);
}

namespace {
// The innermost budget in scope on this thread; each budget keeps the one it shadowed in outer_.
thread_local ToolBudget* currentBudget = nullptr;
}  // namespace

ToolBudget::ToolBudget(std::chrono::milliseconds total)
    : end_(std::chrono::steady_clock::now() + total), outer_(currentBudget) {
    // The constructor pushes onto the thread's stack and the destructor pops it, so budgets must
    // end in the reverse order of their creation on the same thread.
    currentBudget = this;
}

ToolBudget::~ToolBudget() {
    currentBudget = outer_;
}

std::optional<std::chrono::steady_clock::time_point> ToolBudget::end() {
    if (currentBudget == nullptr) return std::nullopt;
    return currentBudget->end_;
}

void Host::pause(std::chrono::milliseconds d) const {
    // Moving the end by the pause keeps sleeps from using up the tool budget.
    if (currentBudget != nullptr) currentBudget->end_ += d;
    if (sleep) {
        sleep(d);
    } else {
        std::this_thread::sleep_for(d);
    }
}

}  // namespace hm::host
