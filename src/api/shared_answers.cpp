#include "api/shared_answers.h"

#include <array>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "http/worker_pool.h"
#include "log/log.h"

namespace hm::api {

namespace {

// The collections' own threads: one per collection in flight, ending when
// idle. Never destroyed: a collection may still run when the process ends.
http::WorkerPool& collectionThreads() {
    static auto* pool = new http::WorkerPool;
    return *pool;
}

struct Waiter {
    http::ResponseWriter* writer;
    std::function<void()> resume;
};

struct Flight {
    std::mutex mutex;
    bool running = false;
    std::vector<Waiter> waiters;

    std::vector<Waiter> end() {
        std::lock_guard<std::mutex> lock(mutex);
        running = false;
        return std::exchange(waiters, {});
    }
};

void unavailable(http::ResponseWriter& w) {
    w.header().set("Content-Type", "text/plain; charset=utf-8");
    w.writeHeader(503);
    w.write("503 Service Unavailable");
}

}  // namespace

http::Handler sharedAnswers(http::Handler collect,
                            std::function<int(const http::Request&)> variant) {
    auto flights = std::make_shared<std::array<Flight, 2>>();
    return [collect = std::make_shared<http::Handler>(std::move(collect)), flights,
            variant = std::move(variant)](http::ResponseWriter& w, const http::Request& r) {
        Flight& flight = (*flights)[variant && variant(r) != 0 ? 1 : 0];
        bool first;
        {
            std::lock_guard<std::mutex> lock(flight.mutex);
            first = !flight.running;
            flight.running = true;
            flight.waiters.push_back(Waiter{&w, w.suspend()});
        }
        if (!first) return;
        const bool started =
            collectionThreads().submit([collect, flights, &flight, request = r] {
                http::ResponseWriter answer;
                try {
                    (*collect)(answer, request);
                } catch (const std::exception& e) {
                    log::print("http: panic collecting " + request.path + ": " + e.what());
                    answer = http::ResponseWriter();
                    unavailable(answer);
                }
                for (auto& waiter : flight.end()) {
                    waiter.writer->adopt(answer);
                    waiter.resume();
                }
            });
        if (!started) {
            // No thread could be started (a process or thread limit).
            for (auto& waiter : flight.end()) {
                unavailable(*waiter.writer);
                waiter.resume();
            }
        }
    };
}

}  // namespace hm::api
