// The health check, answered from memory on the I/O thread. Kept apart
// from the other handlers: it is the one an idle service's monitor runs,
// and its code sits with the serving core (see CMakeLists.txt).

#include <time.h>

#include "api/handlers.h"
#include "http/respond.h"

namespace hm::api {

using http::Envelope;
using http::respondJSON;

void healthHandler(ResponseWriter& w, const Request&) {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    Envelope e;
    e.emplace("status", "ok");
    e.emplace("timestamp", json::Time{now.tv_sec, static_cast<uint32_t>(now.tv_nsec)});
    respondJSON(w, 200, e);
}

}  // namespace hm::api
