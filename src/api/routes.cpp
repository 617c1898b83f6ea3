#include "api/routes.h"

#include "api/handlers.h"
#include "http/middleware.h"
#include "metrics/requests.h"

namespace hm::api {

http::Router makeRouter(const host::Host& h, const host::LatencyProbe& probe) {
    using http::Runs;
    http::Router router;
    const auto on = [&h](auto f) {
        return [f, &h](ResponseWriter& w, const Request& r) { f(w, r, h); };
    };
    // Answered from memory, or from /proc/meminfo, which the kernel writes
    // out of its own counters without touching a device.
    router.handle("/", rootHandler, Runs::onIOThread);
    router.handle("/api/health", healthHandler, Runs::onIOThread);
    router.handle("/api/metrics/memory", on(memoryMetricsHandler), Runs::onIOThread);
    // Everything else samples, runs tools, reads many files or probes the network.
    router.handle("/api/metrics/cpu", on(cpuMetricsHandler));
    router.handle("/api/metrics/storage", on(storageMetricsHandler));
    router.handle("/api/metrics/gpu", on(gpuMetricsHandler));
    router.handle("/api/metrics/network", on(networkMetricsHandler));
    router.handle("/api/metrics/system", on(systemMetricsHandler));
    router.handle("/api/metrics/docker", on(dockerMetricsHandler));
    router.handle("/api/metrics/latency", [&probe](ResponseWriter& w, const Request& r) {
        latencyMetricsHandler(w, r, probe);
    });
    // Beyond the JSON routes: the Prometheus exposition (statfs may hang on
    // a dead network filesystem, so it stays off the I/O threads).
    router.handle("/metrics", on(prometheusHandler));
    // The dashboard's files, served from memory.
    size_t count = 0;
    const web::Asset* files = web::assets(count);
    for (size_t i = 0; i < count; i++) {
        const web::Asset& asset = files[i];
        router.handle(
            std::string(asset.path),
            [&asset](ResponseWriter& w, const Request& r) { dashboardHandler(w, r, asset); },
            Runs::onIOThread);
    }
    return router;
}

namespace {

// Counts every answer by its route and status for the exposition.
http::Handler countRequests(const http::Router& router, http::Handler next) {
    return [&router, next = std::move(next)](ResponseWriter& w, const Request& r) {
        const auto start = std::chrono::steady_clock::now();
        next(w, r);
        metrics::requestStats().record(router.routeFor(r), w.status(),
                                       std::chrono::steady_clock::now() - start);
    };
}

}  // namespace

http::ServerOptions serverOptions(const http::Router& router) {
    http::ServerOptions options;
    options.handler = http::loggingMiddleware(
        countRequests(router, http::corsMiddleware([&router](ResponseWriter& w, const Request& r) {
                          router.serve(w, r);
                      })));
    options.blocking = [&router](const Request& r) {
        return r.method != "OPTIONS" && router.blocking(r);
    };
    return options;
}

}  // namespace hm::api
