#pragma once
// Threads for handlers that block (sampling pauses, child processes, network
// probes). The pool has no cap: a task that finds no idle thread gets a new
// one, so a slow request never waits behind another. Threads that stay idle
// for a while end, so a burst leaves no threads behind.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace hm::http {

class WorkerPool {
  public:
    explicit WorkerPool(std::chrono::milliseconds idleLimit = std::chrono::seconds(2));
    ~WorkerPool();  // waits for running tasks to finish
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs task on an idle thread or a new one. False when no thread is
    // idle and none can be started (a process or thread limit); the task
    // is dropped then.
    bool submit(std::function<void()> task);

    // Run by the last thread to end for want of work, just before it ends
    // (never while the pool is being destroyed). Set before the first task.
    void onDrained(std::function<void()> drained) { drained_ = std::move(drained); }

  private:
    static void* threadMain(void* self);
    void work();
    static void runOne(std::function<void()>& task);
    bool spawn();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable gone_;
    std::deque<std::function<void()>> queue_;
    size_t idle_ = 0;
    size_t threads_ = 0;
    bool stopping_ = false;
    std::chrono::milliseconds idleLimit_;
    std::function<void()> drained_;
};

}  // namespace hm::http
