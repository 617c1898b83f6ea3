#include "api/shared_answers.h"

#include <array>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "host/command.h"
#include "host/host.h"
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

struct Flight {
    std::mutex mutex;
    bool running = false;
    std::vector<http::ResponseWriter::Resume> waiters;

    std::vector<http::ResponseWriter::Resume> end() {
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

// Every waiter is resumed, whatever happens: a request never resumed would
// hold its connection for ever.
void answer(const http::ResponseWriter::Resume& resume,
            const http::ResponseWriter* collected) noexcept {
    try {
        resume([collected](http::ResponseWriter& w) {
            if (collected != nullptr) {
                w.adopt(*collected);
            } else {
                unavailable(w);
            }
        });
    } catch (...) {
        log::printNoThrow("http: panic resuming an answer: ", "out of memory");
    }
}

}  // namespace

[[gnu::cold]] void onCollectionThreadsGone(std::function<void()> gone) {
    collectionThreads().onDrained(std::move(gone));
}

// Called while the route table is built, at start-up only: kept with the
// cold code, out of the stretch an idle service keeps resident.
[[gnu::cold]] http::Handler sharedAnswers(http::Handler collect,
                            std::function<int(const http::Request&)> variant) {
    auto flights = std::make_shared<std::array<Flight, 2>>();
    return [collect = std::make_shared<http::Handler>(std::move(collect)), flights,
            variant = std::move(variant)](http::ResponseWriter& w, const http::Request& r) {
        const int kind = variant ? variant(r) : 0;
        // A request of its own kind collects alone.
        const std::shared_ptr<Flight> flight =
            kind < 0 ? std::make_shared<Flight>()
                     : std::shared_ptr<Flight>(flights, &(*flights)[kind != 0 ? 1 : 0]);
        bool first;
        {
            std::lock_guard<std::mutex> lock(flight->mutex);
            // Listed before the flight is marked: if listing fails, no
            // flight is left marked with nobody to run it.
            flight->waiters.push_back(w.suspend());
            first = !flight->running;
            flight->running = true;
        }
        if (!first) return;
        bool started = false;
        try {
            started = collectionThreads().submit([collect, flight, request = r] {
                http::ResponseWriter collected;
                bool ok = true;
                try {
                    const host::ToolBudget budget(host::kCollectionBudget);
                    (*collect)(collected, request);
                    // Told to stop meanwhile: the tools were killed, and what
                    // they left is not an answer.
                    ok = !host::toolsEnded();
                } catch (const std::exception& e) {
                    log::printNoThrow("http: panic collecting: ", e.what());
                    ok = false;
                } catch (...) {
                    log::printNoThrow("http: panic collecting: ", "unknown fault");
                    ok = false;
                }
                for (const auto& resume : flight->end()) answer(resume, ok ? &collected : nullptr);
            });
        } catch (...) {
            started = false;  // out of memory for the task itself
        }
        if (!started) {
            // No thread could be started (a process or thread limit).
            for (const auto& resume : flight->end()) answer(resume, nullptr);
        }
    };
}

}  // namespace hm::api
