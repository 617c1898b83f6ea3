#pragma once
// The route table: every path the service answers, what answers it, where
// the handler runs, and whether the index ("/") lists it. The router, the
// index and the tests' list of JSON routes are all built from it.

#include <atomic>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "access/module.h"
#include "api/telemetry.h"
#include "host/host.h"
#include "host/latency.h"
#include "http/router.h"
#include "http/server.h"
#include "http/transport.h"

namespace hm::api {

// What a route answers: one of the JSON routes of the API, or something
// that grew beside them (the exposition, the dashboard's files).
enum class Answers { json, exposition, other };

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

// What the answers leave out when the web configuration asks (opt-in; both
// off by default). Read by each request, changed by a reload.
struct Redaction {
    static const Redaction& none();
    std::atomic<bool> processArguments{false};  // top processes: the program, no arguments
    std::atomic<bool> systemLogs{false};        // system logs: the empty list
};

// Every route, in the index's order first, reading the given host; the
// exposition at the telemetry path. The handlers keep references to h,
// probe, redaction and telemetry.
std::vector<RouteEntry> routeTable(const host::Host& h, const host::LatencyProbe& probe,
                                   const Redaction& redaction = Redaction::none(),
                                   const Telemetry& telemetry = Telemetry::defaults());

// Whether one of the service's routes other than the exposition answers
// exactly this path (the index, the JSON routes, the dashboard's files): a
// telemetry path there would take a route's answer or never be reached.
bool routeAnswers(std::string_view path);

// A router over routeTable(h, probe, redaction, telemetry).
http::Router makeRouter(const host::Host& h, const host::LatencyProbe& probe,
                        const Redaction& redaction = Redaction::none(),
                        const Telemetry& telemetry = Telemetry::defaults());

// The web configuration's part of the chain, when there is one.
struct AccessLayer {
    // Wraps the cross-origin layer and the router (inside the request log
    // and the counters, so refusals are logged and counted).
    std::function<http::Handler(http::Handler)> guard;
    // Requests whose credentials may cost a bcrypt run go to handler threads.
    std::function<bool(const http::Request&)> mayBlock;
    std::shared_ptr<http::Transport> transport;
};

// The loaded web configuration's layer; its answer rules go to redaction,
// now and after each reload.
AccessLayer accessLayer(access::Module& module, Redaction& redaction);

// What the server runs: the chain (request log, cross-origin layer, router)
// and which requests go to handler threads. Preflights never block: the
// cross-origin layer answers them before the router.
http::ServerOptions serverOptions(const http::Router& router, const AccessLayer& access = {});

}  // namespace hm::api
