#include "api/routes.h"

#include <memory>

#include "api/handlers.h"
#include "api/requests.h"
#include "api/shared_answers.h"
#include "api/source_health.h"
#include "api/telemetry.h"
#include "http/middleware.h"

namespace hm::api {

const Redaction& Redaction::none() {
    static const Redaction nothing;
    return nothing;
}

[[gnu::cold]] std::vector<RouteEntry> routeTable(const host::Host& h,
                                                 const host::LatencyProbe& probe,
                                                 const Redaction& redaction,
                                                 const Telemetry& telemetry) {
    using http::Runs;
    const auto on = [&h](auto f) {
        return [f, &h](ResponseWriter& w, const Request& r) { f(w, r, h); };
    };
    // Collected once for all the requests that wait for it (see
    // api/shared_answers.h): the handler returns at once and the collection
    // runs on a thread of its own, so these run on the I/O thread. What the
    // collection could not read is said beside its body (api/source_health.h).
    const auto shared = [](http::Handler collect) {
        return sharedAnswers(reportSources(std::move(collect)));
    };
    // Filled from the table below once it is built; the index's handler
    // reads it.
    auto index = std::make_shared<std::vector<IndexLine>>();
    // Each entry is made in place and moved into the table, never copied:
    // a copy runs the handler's std::function manager at start-up, whose
    // code lies among the routes' own and would stay resident in an idle
    // service.
    RouteEntry own[] = {
        // Answered from memory, or from /proc/meminfo, which the kernel
        // writes out of its own counters without touching a device.
        {"/", [index](ResponseWriter& w, const Request& r) { rootHandler(w, r, *index); },
         Runs::onIOThread, Answers::json, "API 信息和可用端点列表"},
        {"/api/health", healthHandler, Runs::onIOThread, Answers::json, "健康检查"},
        // Everything else samples, runs tools, reads many files or probes
        // the network: shared by the requests in flight, off the I/O threads.
        {"/api/metrics/cpu", shared(on(cpuMetricsHandler)), Runs::onIOThread, Answers::json,
         "获取 CPU 监控数据"},
        {"/api/metrics/memory", reportSources(on(memoryMetricsHandler)), Runs::onIOThread,
         Answers::json, "获取内存监控数据"},
        {"/api/metrics/storage", shared(on(storageMetricsHandler)), Runs::onIOThread, Answers::json,
         "获取存储监控数据"},
        {"/api/metrics/gpu", shared(on(gpuMetricsHandler)), Runs::onIOThread, Answers::json,
         "获取 GPU 监控数据"},
        {"/api/metrics/network", shared(on(networkMetricsHandler)), Runs::onIOThread, Answers::json,
         "获取网络接口监控数据"},
        {"/api/metrics/system", shared([&h, &redaction](ResponseWriter& w, const Request& r) {
             systemMetricsHandler(w, r, h, redaction.processArguments.load(),
                                  redaction.systemLogs.load());
         }),
         Runs::onIOThread, Answers::json, "获取系统统计信息（进程、包、磁盘速度等）"},
        {"/api/metrics/docker", shared(on(dockerMetricsHandler)), Runs::onIOThread, Answers::json,
         "获取 Docker 容器监控数据"},
        {"/api/metrics/latency", shared([&probe](ResponseWriter& w, const Request& r) {
             latencyMetricsHandler(w, r, probe);
         }),
         Runs::onIOThread, Answers::json, ""},
        // The Prometheus exposition (statfs may hang on a dead network
        // filesystem, so it is collected off the I/O threads too); a
        // compressed and a plain answer are collected apart.
        {telemetry.path, telemetryHandler(h, telemetry), Runs::onIOThread, Answers::exposition,
         ""},
    };
    // The table: these, then the dashboard's files, served from memory.
    // Room is made at once: no code runs at start-up to grow the lists (it
    // would lie outside the serving core's stretch; see CMakeLists.txt).
    size_t count = 0;
    const web::Asset* files = web::assets(count);
    std::vector<RouteEntry> table;
    table.reserve(std::size(own) + count);
    for (RouteEntry& e : own) table.push_back(std::move(e));
    for (size_t i = 0; i < count; i++) {
        const web::Asset& asset = files[i];
        table.push_back(
            {asset.path,
             [&asset](ResponseWriter& w, const Request& r) { dashboardHandler(w, r, asset); },
             Runs::onIOThread, Answers::other, ""});
    }
    index->reserve(table.size());
    for (const RouteEntry& e : table) {
        if (!e.indexDescription.empty()) index->push_back({e.path, e.indexDescription});
    }
    return table;
}

[[gnu::cold]] bool routeAnswers(std::string_view path) {
    const host::LatencyProbe probe;
    for (const RouteEntry& e : routeTable(host::Host::real(), probe)) {
        if (e.answers != Answers::exposition && e.path == path) return true;
    }
    return false;
}

[[gnu::cold]] http::Router makeRouter(const host::Host& h, const host::LatencyProbe& probe,
                                      const Redaction& redaction, const Telemetry& telemetry) {
    http::Router router;
    for (RouteEntry& e : routeTable(h, probe, redaction, telemetry)) {
        router.handle(std::string(e.path), std::move(e.handler), e.runs);
    }
    return router;
}

namespace {

// Counts every answer by its route and status for the exposition.
http::Handler countRequests(const http::Router& router, http::Handler next) {
    return [&router, next = std::move(next)](ResponseWriter& w, const Request& r) {
        const auto start = std::chrono::steady_clock::now();
        next(w, r);
        w.whenComplete([&router, &r, start](ResponseWriter& done) {
            requestStats().record(router.routeFor(r), done.status(),
                                  std::chrono::steady_clock::now() - start);
        });
    };
}

}  // namespace

[[gnu::cold]] http::ServerOptions serverOptions(const http::Router& router,
                                                const AccessLayer& access) {
    http::ServerOptions options;
    http::Handler inner = http::corsMiddleware(
        [&router](ResponseWriter& w, const Request& r) { router.serve(w, r); });
    if (access.guard) inner = access.guard(std::move(inner));
    options.handler = http::loggingMiddleware(countRequests(router, std::move(inner)));
    options.blocking = [&router, mayBlock = access.mayBlock](const Request& r) {
        if (mayBlock && mayBlock(r)) return true;
        return r.method != "OPTIONS" && router.blocking(r);
    };
    // The access rules log a refused client's address.
    options.peerAddress = static_cast<bool>(access.guard);
    options.transport = access.transport;
    return options;
}

}  // namespace hm::api
