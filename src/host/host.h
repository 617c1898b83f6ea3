#pragma once
// The host seam: every collector reads the machine through one Host value.
// The real host reads "/", finds tools on the service's PATH and really
// sleeps; tests point root at a fixture tree, put stub tools on searchPath
// and pass a sleep that rewrites fixture files between two samples.

#include <sys/statfs.h>
#include <sys/timex.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/systemd.h"

namespace hm::host {

// The limit of a tool run that has no shorter one of its own: far above
// what any healthy host needs, low enough that a hung tool cannot pile up
// threads, processes and descriptors without bound.
inline constexpr std::chrono::milliseconds kToolLimit{10'000};

// The kernel's name for itself, as uname(2) gives it.
struct KernelIdentity {
    std::string sysname, nodename, release, version, domainname, machine;
};

struct Host {
    // The root filesystem: /etc, /var/log and every mount point are read
    // under it. The host's /proc, /sys and udev's device database are under
    // it too unless given apart (a container sees the host's root mounted
    // at /host and the host's /proc at /proc).
    std::string root = "/";
    std::string procfs;    // /proc; empty: root's /proc
    std::string sysfs;     // /sys; empty: root's /sys
    std::string udevData;  // /run/udev/data; empty: root's
    std::string searchPath;  // PATH used to find tools
    std::function<void(std::chrono::milliseconds)> sleep;
    // Logical processors the service may run on, counted once at start-up.
    long long cores = 1;
    // Filesystem statistics of a path already placed under root.
    std::function<int(const std::string&, struct statfs*)> statfs;
    // The limit of a tool run that has no shorter one of its own (tests
    // shorten a fixture host's).
    std::chrono::milliseconds toolLimit = kToolLimit;
    // How long a filesystem statistics call may take before its mount counts
    // as stuck (a dead network filesystem); tests shorten it.
    std::chrono::milliseconds statfsLimit{5000};
    // uname(2) and gethostname(2) of the machine. The real host makes the
    // calls; when unset (a fixture host), both come from the kernel's own
    // copies of the same fields under root's /proc/sys/kernel.
    std::function<std::optional<KernelIdentity>()> uname;
    std::function<std::string()> gethostname;
    // adjtimex(2) reading the kernel clock's discipline (modes 0, which
    // needs no privilege); unset on a fixture host, which has no clock.
    std::function<int(struct timex*)> adjtimex;
    // Where the systemd manager answers (host/systemd.h), in the order to
    // try; none on a fixture host, which has no manager. And how long one
    // scrape's conversation with it may take in all.
    std::vector<SystemdEndpoint> systemdEndpoints;
    std::chrono::milliseconds systemdLimit{5000};
    // The interfaces' counters come over rtnetlink (host/links.h): true for
    // the running machine; a host given as a tree has them in its files.
    bool netlink = false;

    // The running machine. Built once; read-only afterwards.
    static const Host& real();

    // An absolute host path ("/proc/stat") where this host keeps it: under
    // procfs, sysfs or udevData when it lies in one of them, else under root.
    std::string path(std::string_view absolute) const;
    // An absolute path under the root filesystem, wherever procfs and sysfs
    // are (a mount point's statistics are asked there).
    std::string rootPath(std::string_view absolute) const;
    // A mount point as the host's mount table names it, made relative to
    // the root filesystem: "/host/boot" is "/boot" when root is "/host".
    std::string mountPoint(std::string_view seen) const;
    void pause(std::chrono::milliseconds d) const;
};

// The time the tool runs of one collection share, on the thread that
// collects: the per-tool limits would otherwise add up (a route with three
// hung tools would take three limits). While one is in scope, a tool started
// after it is spent is not started (it fails) and one that would run past it
// is cut at its end; the host's pauses extend it by their own length, so it
// bounds the time spent on tools and files, not the sampling windows.
class ToolBudget {
  public:
    explicit ToolBudget(std::chrono::milliseconds total);
    ~ToolBudget();
    ToolBudget(const ToolBudget&) = delete;
    ToolBudget& operator=(const ToolBudget&) = delete;
    // The end of the budget in scope on this thread, if any.
    static std::optional<std::chrono::steady_clock::time_point> end();

  private:
    friend struct Host;
    std::chrono::steady_clock::time_point end_;
    ToolBudget* outer_;
};

// A collection's tool budget: 10 s beyond its pauses, so that a route whose
// every tool hangs answers within about 12 s, before browsers and proxies
// give up at 60 s.
inline constexpr std::chrono::milliseconds kCollectionBudget{10'000};

// Processors in this process's CPU affinity mask, 1 when unreadable or empty.
long long affinityCount();

// A collector's result with the error that came with it, if any.
template <typename T>
struct WithError {
    T value{};
    std::optional<std::string> error;
    bool ok() const { return !error.has_value(); }
};
}  // namespace hm::host
