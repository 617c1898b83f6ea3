#include "http/worker_pool.h"

#include "log/log.h"

#include <pthread.h>
#include <sys/prctl.h>

namespace hm::http {
namespace {
// Handlers need little stack; a small reservation keeps a burst of a
// thousand threads cheap in address space. Sanitizer builds use far more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kStackSize = 8u << 20;
#else
constexpr size_t kStackSize = 512u << 10;
#endif
}  // namespace

WorkerPool::WorkerPool(std::chrono::milliseconds idleLimit) : idleLimit_(idleLimit) {}

WorkerPool::~WorkerPool() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    gone_.wait(lock, [this] { return threads_ == 0; });
}

bool WorkerPool::submit(std::function<void()> task) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(task));
    if (idle_ >= queue_.size()) {
        wake_.notify_one();
        return true;
    }
    if (spawn()) return true;
    // Queued behind busy threads, a task could wait for a sampling pause or
    // a hung tool of another request: refuse it instead.
    queue_.pop_back();
    return false;
}

bool WorkerPool::spawn() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kStackSize);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t id;
    const int rc = pthread_create(&id, &attr, &WorkerPool::threadMain, this);
    pthread_attr_destroy(&attr);
    if (rc != 0) return false;
    threads_++;
    return true;
}

void* WorkerPool::threadMain(void* self) {
    // Handlers sleep through sampling windows; wake them close to the
    // requested time rather than up to the default 50 µs late.
    prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
    static_cast<WorkerPool*>(self)->work();
    return nullptr;
}

// A task that throws (out of memory, most likely) ends only itself: what it
// captured is released, which closes a connection waiting for it.
void WorkerPool::runOne(std::function<void()>& task) {
    try {
        task();
    } catch (const std::exception& e) {
        log::printNoThrow("http: panic on a handler thread: ", e.what());
    } catch (...) {
        log::printNoThrow("http: panic on a handler thread: ", "unknown fault");
    }
}

void WorkerPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!queue_.empty()) {
            auto task = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            runOne(task);
            task = nullptr;  // release what the task captured before waiting
            lock.lock();
            continue;
        }
        if (stopping_) break;
        idle_++;
        const bool woken =
            wake_.wait_for(lock, idleLimit_, [this] { return !queue_.empty() || stopping_; });
        idle_--;
        if (!woken) break;
    }
    // Still counted while the drained hook runs: the destructor waits for it.
    if (threads_ == 1 && !stopping_ && drained_) {
        lock.unlock();
        runOne(drained_);
        lock.lock();
    }
    threads_--;
    if (threads_ == 0) gone_.notify_all();
}

}  // namespace hm::http
