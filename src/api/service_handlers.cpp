// The routes about the service itself: the index and the health check,
// answered from memory on the I/O thread. Kept apart from the collectors'
// handlers so that the code an idle service runs sits together (see
// CMakeLists.txt).

#include <time.h>

#include "api/handlers.h"
#include "http/respond.h"

namespace hm::api {

using http::Envelope;
using http::respondJSON;

void rootHandler(ResponseWriter& w, const Request&, const std::vector<IndexLine>& index) {
    Envelope e;
    e.emplace("service", "Tarvik监控面板 API");
    e.emplace("version", "1.0.0");
    json::Array endpoints;
    endpoints.reserve(index.size());
    for (const auto& [path, description] : index) {
        endpoints.push_back(json::Object{{"path", path}, {"description", description}});
    }
    e.emplace("endpoints", std::move(endpoints));
    respondJSON(w, 200, e);
}

void healthHandler(ResponseWriter& w, const Request&) {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    Envelope e;
    e.emplace("status", "ok");
    e.emplace("timestamp", json::Time{now.tv_sec, static_cast<uint32_t>(now.tv_nsec)});
    respondJSON(w, 200, e);
}

}  // namespace hm::api
