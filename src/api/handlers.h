#pragma once
// The endpoint handlers: each calls its collectors, builds the envelope and
// answers through respondJSON.

#include <string_view>
#include <vector>

#include "host/host.h"
#include "host/latency.h"
#include "http/types.h"
#include "web/assets.h"

namespace hm::api {

using http::Request;
using http::ResponseWriter;

// One line of the index: a route's path and what it answers.
struct IndexLine {
    std::string_view path;
    std::string_view description;
};
void rootHandler(ResponseWriter& w, const Request& r, const std::vector<IndexLine>& index);
void healthHandler(ResponseWriter& w, const Request& r);
void cpuMetricsHandler(ResponseWriter& w, const Request& r, const host::Host& h);
void memoryMetricsHandler(ResponseWriter& w, const Request& r, const host::Host& h);
void storageMetricsHandler(ResponseWriter& w, const Request& r, const host::Host& h);
void gpuMetricsHandler(ResponseWriter& w, const Request& r, const host::Host& h);
void networkMetricsHandler(ResponseWriter& w, const Request& r, const host::Host& h);
// With hideArguments, each top process's command is its program alone; with
// hideLogs, the system logs are the empty list.
void systemMetricsHandler(ResponseWriter& w, const Request& r, const host::Host& h,
                          bool hideArguments, bool hideLogs);
void dockerMetricsHandler(ResponseWriter& w, const Request& r, const host::Host& h);
void latencyMetricsHandler(ResponseWriter& w, const Request& r, const host::LatencyProbe& p);

// One file of the dashboard, with its validator and cache rules.
void dashboardHandler(ResponseWriter& w, const Request& r, const web::Asset& asset);

}  // namespace hm::api
