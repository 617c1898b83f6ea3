#include "host/storage.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "host/files.h"
#include "host/kernel/mounts.h"
#include "host/sources.h"

namespace hm::host {
namespace {

bool excludedType(std::string_view t) {
    for (const char* x : {"tmpfs", "devtmpfs", "squashfs", "overlay", "aufs", "proc", "sysfs",
                          "devpts", "cgroup"}) {
        if (t == x) return true;
    }
    return false;
}

StorageMetrics figures(std::string mount, const struct statfs& st) {
    StorageMetrics m;
    m.Mount = std::move(mount);
    const auto bsize = static_cast<uint64_t>(st.f_bsize);
    m.TotalBytes = bsize * static_cast<uint64_t>(st.f_blocks);
    m.FreeBytes = bsize * static_cast<uint64_t>(st.f_bfree);
    m.UsedBytes = bsize * (static_cast<uint64_t>(st.f_blocks) - static_cast<uint64_t>(st.f_bfree));
    if (m.TotalBytes != 0) {
        m.UsedPercent =
            round(static_cast<double>(m.UsedBytes) / static_cast<double>(m.TotalBytes) * 100, 2);
    }
    return m;
}

// One statistics call, shared by every caller that asks for the same path
// while it runs.
struct StatfsCall {
    std::mutex mutex;
    std::condition_variable done;
    std::atomic<bool> finished{false};  // written under the mutex
    bool stuck = false;
    int result = -1;
    int error = 0;
    struct statfs st {};
};

struct StatfsCalls {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<StatfsCall>> running;
};

StatfsCalls& statfsCalls() {
    static auto* calls = new StatfsCalls;  // a stuck call may outlive everything
    return *calls;
}

using StatfsHook = std::function<int(const std::string&, struct statfs*)>;

int callStatfs(const StatfsHook& hook, const std::string& path, struct statfs* st) {
    return hook ? hook(path, st) : ::statfs(path.c_str(), st);
}

}  // namespace

int statfsOf(const Host& host, const std::string& mount, struct statfs* st) {
    const std::string p = host.rootPath(mount);
    StatfsCalls& calls = statfsCalls();
    std::shared_ptr<StatfsCall> call;
    bool first = false;
    {
        std::lock_guard lock(calls.mutex);
        auto& slot = calls.running[p];
        // A call that has returned but not yet left the list is not shared:
        // its answer predates this request.
        if (!slot || slot->finished) {
            slot = std::make_shared<StatfsCall>();
            first = true;
        }
        call = slot;
    }
    if (first) {
        try {
            std::thread([call, p, hook = host.statfs] {
                struct statfs result {};
                const int rc = callStatfs(hook, p, &result);
                const int error = errno;
                {
                    std::lock_guard lock(call->mutex);
                    call->finished = true;
                    call->result = rc;
                    call->error = error;
                    call->st = result;
                }
                call->done.notify_all();
                StatfsCalls& all = statfsCalls();
                std::lock_guard lock(all.mutex);
                if (auto it = all.running.find(p); it != all.running.end() && it->second == call) {
                    all.running.erase(it);
                }
            }).detach();
        } catch (...) {
            // No thread to be had: the call is made here, unguarded.
            {
                std::lock_guard lock(calls.mutex);
                calls.running.erase(p);
            }
            return callStatfs(host.statfs, p, st);
        }
    }
    std::unique_lock lock(call->mutex);
    if (!call->stuck &&
        !call->done.wait_for(lock, host.statfsLimit, [&] { return call->finished.load(); })) {
        call->stuck = true;
    }
    if (!call->finished) {
        errno = ETIMEDOUT;
        return -1;
    }
    if (call->result == 0) *st = call->st;
    errno = call->error;
    return call->result;
}

WithError<std::vector<StorageMetrics>> readStorage(const Host& host) {
    WithError<std::vector<StorageMetrics>> result;
    struct statfs st {};
    if (statfsOf(host, "/", &st) != 0) {
        result.error = std::string("statfs /: ") + std::strerror(errno);
        return result;
    }
    result.value.push_back(figures("/", st));
    return result;
}

WithError<std::vector<StorageMetrics>> readAllStorage(const Host& host) {
    // Unreadable or empty, it lists no mount: the root filesystem answers.
    const std::string text = readSourceText(host, "/proc/mounts", "proc-mounts");
    WithError<std::vector<StorageMetrics>> result;
    std::set<std::string> seen;
    for (auto& entry : parseMounts(text)) {
        if (!entry.device.starts_with("/dev/")) continue;
        if (excludedType(entry.type)) continue;
        entry.mountPoint = host.mountPoint(entry.mountPoint);
        // Marked before the statistics call: a failing or empty mount point
        // still hides later lines with the same path.
        if (!seen.insert(entry.mountPoint).second) continue;
        struct statfs st {};
        if (statfsOf(host, entry.mountPoint, &st) != 0) {
            SourceReport::failed("statfs", errnoName(errno));
            continue;
        }
        StorageMetrics m = figures(std::move(entry.mountPoint), st);
        if (m.TotalBytes == 0) continue;
        result.value.push_back(std::move(m));
    }
    if (result.value.empty()) return readStorage(host);
    return result;
}

}  // namespace hm::host
