#pragma once
// Concurrent requests to a route that samples, runs tools or asks the
// filesystems share one collection: a request that finds one in flight
// waits for it, holding no thread, and gets its answer. Nothing is kept
// once it ends, so the next request starts a fresh one: a lone poller sees
// every answer collected after its request arrived, and fifty pollers cost
// the host what one does.

#include <functional>

#include "http/types.h"

namespace hm::api {

// Wraps the handler of such a route. Requests that would get different
// answers for the same collection (compressed or not) are told apart by
// `variant` (0 or 1); they share within their kind only. A request whose
// variant is negative asks for something of its own and collects alone. The handler runs
// on a collection thread, with a copy of the request that started it.
http::Handler sharedAnswers(http::Handler collect,
                            std::function<int(const http::Request&)> variant = {});

// Runs `gone` when the last collection thread ends for want of work (see
// http::WorkerPool::onDrained). Set once, before serving.
void onCollectionThreadsGone(std::function<void()> gone);

}  // namespace hm::api
