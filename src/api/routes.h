#pragma once
// The route table and what the server runs.

#include "host/host.h"
#include "host/latency.h"
#include "http/router.h"
#include "http/server.h"

namespace hm::api {

// Every route, in registration order, reading the given host.
http::Router makeRouter(const host::Host& h, const host::LatencyProbe& probe);

// What the server runs: the chain (request log, cross-origin layer, router)
// and which requests go to handler threads. Preflights never block: the
// cross-origin layer answers them before the router.
http::ServerOptions serverOptions(const http::Router& router);

}  // namespace hm::api
