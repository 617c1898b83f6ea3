#include "host/storage.h"

#include <algorithm>
#include <atomic>
#include <chrono>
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

// The calls one request makes, handed to a worker together: one hand-off and
// one wake-up a request instead of one a mount. Workers take the calls in
// turn; a call still running past the limit is given up (the mount counts as
// stuck) and, if calls are left that no worker has taken, a new worker takes
// over from the one it holds.
struct StatfsBatch {
    using Clock = std::chrono::steady_clock;
    struct Item {
        std::string path;
        std::shared_ptr<StatfsCall> call;
        Clock::time_point started{};  // set when a worker takes it
        bool returned = false;
        bool givenUp = false;
    };

    StatfsHook hook;
    std::mutex mutex;
    std::condition_variable settled;
    std::vector<Item> items;
    size_t next = 0;        // the first item no worker has taken
    size_t unsettled = 0;   // items neither returned nor given up
    int liveWorkers = 0;    // workers in the batch not held by a given-up call
};

// Makes the batch's calls one after the other until none is left untaken.
// Returns whether the worker ended held by a call its caller gave up on.
bool workOn(StatfsBatch& b) {
    for (;;) {
        StatfsBatch::Item* item;
        {
            std::lock_guard lock(b.mutex);
            if (b.next == b.items.size()) return false;
            item = &b.items[b.next++];
            item->started = StatfsBatch::Clock::now();
        }
        struct statfs result {};
        const int rc = callStatfs(b.hook, item->path, &result);
        const int error = errno;
        StatfsCall& call = *item->call;
        {
            std::lock_guard lock(call.mutex);
            call.result = rc;
            call.error = error;
            call.st = result;
            call.finished = true;
        }
        call.done.notify_all();  // callers of other requests sharing it
        {
            StatfsCalls& all = statfsCalls();
            std::lock_guard lock(all.mutex);
            if (auto it = all.running.find(item->path);
                it != all.running.end() && it->second == item->call) {
                all.running.erase(it);
            }
        }
        std::lock_guard lock(b.mutex);
        item->returned = true;
        // Given up, this worker was replaced: it takes no more.
        if (item->givenUp) return true;
        --b.unsettled;
    }
}

// Sets a worker on the batch; false when no thread can be had.
bool startWorker(const std::shared_ptr<StatfsBatch>& b) {
    // Counted before the thread exists: its end may come before run returns.
    {
        std::lock_guard lock(b->mutex);
        ++b->liveWorkers;
    }
    auto held = std::make_shared<bool>(false);
    try {
        statfsWorkers().run([b, held] { *held = workOn(*b); },
                            [b, held] {
                                // Back among the idle workers: a caller woken
                                // now finds this thread there.
                                if (*held) return;
                                {
                                    std::lock_guard lock(b->mutex);
                                    --b->liveWorkers;
                                }
                                b->settled.notify_all();
                            });
        return true;
    } catch (...) {
        std::lock_guard lock(b->mutex);
        --b->liveWorkers;
        return false;
    }
}

// What a call answered, under its mutex; ETIMEDOUT while it has not returned.
StatfsAnswer answerOf(const StatfsCall& call) {
    StatfsAnswer a;
    if (!call.finished) {
        a.error = ETIMEDOUT;
        return a;
    }
    a.result = call.result;
    a.error = call.error;
    if (a.result == 0) a.st = call.st;
    return a;
}

// Waits for a call another request made, within the limit (at once if it is
// known to be stuck).
StatfsAnswer awaitShared(StatfsCall& call, std::chrono::milliseconds limit) {
    std::unique_lock lock(call.mutex);
    if (!call.stuck && !call.done.wait_for(lock, limit, [&] { return call.finished.load(); })) {
        call.stuck = true;
    }
    return answerOf(call);
}

}  // namespace

std::vector<StatfsAnswer> statfsAll(const Host& host, const std::vector<std::string>& mounts) {
    std::vector<StatfsAnswer> answers(mounts.size());
    auto batch = std::make_shared<StatfsBatch>();
    batch->hook = host.statfs;
    // Each mount's call, and whether this request makes it (the others are
    // another request's, running, and shared). Room is made before the
    // list is locked: once a call is in the list, nothing may throw before
    // a worker has it, or later requests would wait on a call nobody makes.
    std::vector<std::shared_ptr<StatfsCall>> call(mounts.size());
    std::vector<char> own(mounts.size(), 0);
    batch->items.reserve(mounts.size());
    {
        StatfsCalls& calls = statfsCalls();
        std::lock_guard lock(calls.mutex);
        for (size_t m = 0; m < mounts.size(); m++) {
            std::string p = host.rootPath(mounts[m]);
            auto& slot = calls.running[p];
            // A call that has returned but not yet left the list is not
            // shared: its answer predates this request.
            if (!slot || slot->finished) {
                slot = std::make_shared<StatfsCall>();
                own[m] = 1;
                batch->items.push_back({std::move(p), slot});
            }
            call[m] = slot;
        }
    }
    batch->unsettled = batch->items.size();
    if (!batch->items.empty()) {
        if (!startWorker(batch)) {
            // No thread to be had: the calls are made here, unguarded.
            workOn(*batch);
        }
        std::unique_lock lock(batch->mutex);
        for (;;) {
            if (batch->unsettled == 0 && batch->liveWorkers == 0) break;
            // The next moment a running call may be given up.
            auto deadline = StatfsBatch::Clock::now() + host.statfsLimit;
            for (size_t i = 0; i < batch->next; i++) {
                const auto& item = batch->items[i];
                if (!item.returned && !item.givenUp) {
                    deadline = std::min(deadline, item.started + host.statfsLimit);
                }
            }
            if (batch->settled.wait_until(lock, deadline, [&] {
                    return batch->unsettled == 0 && batch->liveWorkers == 0;
                })) {
                break;
            }
            const auto now = StatfsBatch::Clock::now();
            for (size_t i = 0; i < batch->next; i++) {
                auto& item = batch->items[i];
                if (item.returned || item.givenUp || now - item.started < host.statfsLimit) continue;
                item.givenUp = true;
                --batch->unsettled;
                --batch->liveWorkers;
                {
                    std::lock_guard callLock(item.call->mutex);
                    item.call->stuck = true;
                }
                if (batch->next < batch->items.size()) {
                    lock.unlock();
                    if (!startWorker(batch)) workOn(*batch);
                    lock.lock();
                }
            }
        }
    }
    for (size_t m = 0; m < mounts.size(); m++) {
        if (!own[m]) {
            answers[m] = awaitShared(*call[m], host.statfsLimit);
            continue;
        }
        std::lock_guard lock(call[m]->mutex);
        answers[m] = answerOf(*call[m]);
    }
    return answers;
}

int statfsOf(const Host& host, const std::string& mount, struct statfs* st) {
    const StatfsAnswer a = statfsAll(host, {mount}).front();
    if (a.result == 0) *st = a.st;
    errno = a.error;
    return a.result;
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
    std::vector<std::string> mounts;
    for (auto& entry : parseMounts(text)) {
        if (!entry.device.starts_with("/dev/")) continue;
        if (excludedType(entry.type)) continue;
        entry.mountPoint = host.mountPoint(entry.mountPoint);
        // Marked before the statistics call: a failing or empty mount point
        // still hides later lines with the same path.
        if (!seen.insert(entry.mountPoint).second) continue;
        mounts.push_back(std::move(entry.mountPoint));
    }
    const std::vector<StatfsAnswer> answers = statfsAll(host, mounts);
    for (size_t i = 0; i < mounts.size(); i++) {
        if (answers[i].result != 0) {
            SourceReport::failed("statfs", errnoName(answers[i].error));
            continue;
        }
        StorageMetrics m = figures(std::move(mounts[i]), answers[i].st);
        if (m.TotalBytes == 0) continue;
        result.value.push_back(std::move(m));
    }
    if (result.value.empty()) return readStorage(host);
    return result;
}

}  // namespace hm::host
