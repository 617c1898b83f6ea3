#pragma once
// The telemetry path (/metrics unless the command line moves it): the
// Prometheus exposition with the node exporter's rules around it. A scrape
// may choose its collectors (collect[] or exclude[] in the query); at most
// max parallel scrapes are served (503 past it, as promhttp answers); the
// exporter's own series (promhttp_*, process_*, the build information and
// the service's request figures) are added unless the settings leave them
// out.

#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "http/types.h"
#include "metrics/settings.h"

namespace hm::api {

struct Telemetry {
    std::string path = "/metrics";
    const metrics::Settings* settings = &metrics::Settings::defaults();
    int maxRequests = 40;  // 0: no limit

    static const Telemetry& defaults();
};

// The collect[] and exclude[] values of a query, as Go's url.Query reads
// them ('&'-separated pairs, '+' a space, %XX escapes; a pair that does not
// decode, or holds ';', is passed over).
struct CollectorQuery {
    std::vector<std::string> collect, exclude;
};
CollectorQuery collectorQuery(std::string_view rawQuery);

// The telemetry path's handler: runs on the I/O thread and hands the
// collection to a thread of its own (shared by the scrapes in flight that
// ask for the same thing).
http::Handler telemetryHandler(const host::Host& h, const Telemetry& telemetry);

}  // namespace hm::api
