/*
 * Wraps a Handler in an outer layer; each layer is a lambda that owns the next handler, moved into
 * it.
 */
#include "http/middleware.h"

#include <chrono>

#include "log/log.h"

namespace hm::http {

Handler corsMiddleware(Handler next) {
    return [next = std::move(next)](ResponseWriter& w, const Request& r) {
        w.header().set("Access-Control-Allow-Origin", "*");
        w.header().set("Access-Control-Allow-Methods", "GET, OPTIONS");
        w.header().set("Access-Control-Allow-Headers", "Content-Type");
        // A preflight stops here with 204 and no body, and the inner handler never runs for it;
        // the three headers set above go out with the 204.
        if (r.method == "OPTIONS") {
            w.writeHeader(204);
            return;
        }
        next(w, r);
    };
}

Handler loggingMiddleware(Handler next) {
    return [next = std::move(next)](ResponseWriter& w, const Request& r) {
        const auto start = std::chrono::steady_clock::now();
        next(w, r);
        // The log line is deferred to whenComplete, so elapsed runs until the response completes,
        // not only until next returns; r is captured by reference and must still be alive when the
        // callback runs.
        w.whenComplete([start, &r](ResponseWriter&) {
            const auto elapsed = std::chrono::steady_clock::now() - start;
            std::string line;
            line.reserve(r.method.size() + r.path.size() + 24);
            log::appendEscaped(line, r.method);
            line += ' ';
            log::appendEscaped(line, r.path);
            line += ' ';
            log::appendDuration(line,
                                std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed));
            log::print(line);
        });
    };
}

}  // namespace hm::http
