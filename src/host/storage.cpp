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
#include <utility>
#include <vector>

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

// The threads statistics calls run on. A call may hang for good (a dead
// network filesystem), so none waits behind another: each job goes to an
// idle worker of its own or to a new one. A worker left idle for a minute
// ends, so an idle service holds none, and a scrape every few seconds
// creates no thread.
class StatfsWorkers {
  public:
    // Runs job on a thread of its own, then, with that thread back among
    // the idle ones (so that a caller woken by done finds it there), done.
    // Throws when no thread can be had.
    void run(std::function<void()> job, std::function<void()> done) {
        std::unique_lock lock(mutex_);
        if (!idle_.empty()) {
            const std::shared_ptr<Worker> w = idle_.back();
            idle_.pop_back();
            w->job = std::move(job);
            w->done = std::move(done);
            lock.unlock();
            w->wake.notify_one();
            return;
        }
        lock.unlock();
        auto w = std::make_shared<Worker>();
        w->job = std::move(job);
        w->done = std::move(done);
        std::thread([this, w] { loop(w); }).detach();
    }

  private:
    struct Worker {
        std::condition_variable wake;
        std::function<void()> job, done;  // set by run(), under the mutex
    };

    void loop(const std::shared_ptr<Worker>& w) {
        std::unique_lock lock(mutex_);
        for (;;) {
            std::function<void()> job = std::exchange(w->job, nullptr);
            std::function<void()> done = std::exchange(w->done, nullptr);
            lock.unlock();
            job();
            job = nullptr;
            lock.lock();
            idle_.push_back(w);
            lock.unlock();
            done();
            done = nullptr;
            lock.lock();
            if (!w->wake.wait_for(lock, std::chrono::minutes(1), [&] { return w->job != nullptr; })) {
                // Still idle: nobody can hand this worker a job any more
                // once it has left the list (under the same mutex).
                std::erase(idle_, w);
                return;
            }
        }
    }

    std::mutex mutex_;
    std::vector<std::shared_ptr<Worker>> idle_;
};

StatfsWorkers& statfsWorkers() {
    static auto* workers = new StatfsWorkers;  // a stuck worker may outlive everything
    return *workers;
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
            statfsWorkers().run(
                [call, p, hook = host.statfs] {
                    struct statfs result {};
                    const int rc = callStatfs(hook, p, &result);
                    const int error = errno;
                    std::lock_guard lock(call->mutex);
                    call->result = rc;
                    call->error = error;
                    call->st = result;
                },
                [call, p] {
                    {
                        std::lock_guard lock(call->mutex);
                        call->finished = true;
                    }
                    call->done.notify_all();
                    StatfsCalls& all = statfsCalls();
                    std::lock_guard lock(all.mutex);
                    if (auto it = all.running.find(p); it != all.running.end() && it->second == call) {
                        all.running.erase(it);
                    }
                });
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
