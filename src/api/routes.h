#pragma once
// The route table: every path the service answers, what answers it, where
// the handler runs, and whether the index ("/") lists it. The router, the
// index and the tests' list of JSON routes are all built from it.

#include <string_view>
#include <vector>

#include "host/host.h"
#include "host/latency.h"
#include "http/router.h"
#include "http/server.h"

namespace hm::api {

// What a route answers: one of the JSON routes of the API, or something
// that grew beside them (the exposition, the dashboard's files).
enum class Answers { json, other };

// Paths and descriptions are literals or the dashboard's built-in names:
// views of text that lives as long as the process.
struct RouteEntry {
    std::string_view path;
    http::Handler handler;
    http::Runs runs;
    Answers answers;
    // Its line in the index; empty when the route is served but not listed
    // (the index is frozen at its nine entries: see ARCHITECTURE.md).
    std::string_view indexDescription;
};

// Every route, in the index's order first, reading the given host. The
// handlers keep references to h and probe.
std::vector<RouteEntry> routeTable(const host::Host& h, const host::LatencyProbe& probe);

// A router over routeTable(h, probe).
http::Router makeRouter(const host::Host& h, const host::LatencyProbe& probe);

// What the server runs: the chain (request log, cross-origin layer, router)
// and which requests go to handler threads. Preflights never block: the
// cross-origin layer answers them before the router.
http::ServerOptions serverOptions(const http::Router& router);

}  // namespace hm::api
