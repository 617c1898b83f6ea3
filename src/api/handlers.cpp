#include "api/handlers.h"

#include <time.h>

#include "host/cpu.h"
#include "host/docker.h"
#include "host/files.h"
#include "host/gpu.h"
#include "host/memory.h"
#include "host/network.h"
#include "host/storage.h"
#include "host/system.h"
#include "http/middleware.h"
#include "http/respond.h"

namespace hm::api {

using http::envelope;
using http::respondJSON;
using json::Member;
using json::Record;
using json::Value;

namespace {

Value toJson(const host::MemoryMetrics& m) {
    return Record{{{"totalBytes", m.TotalBytes},
                   {"usedBytes", m.UsedBytes},
                   {"freeBytes", m.FreeBytes},
                   {"usedPercent", m.UsedPercent}}};
}

Value toJson(const host::CoreUsage& c) {
    return Record{{{"core", static_cast<int64_t>(c.Core)}, {"percent", c.Percent}}};
}

Value toJson(const host::CPUMetrics& m) {
    return Record{
        {{"model", m.Model},
         {"cores", static_cast<int64_t>(m.Cores)},
         {"usagePercent", m.UsagePercent},
         {"loadAverages", json::listOf(m.LoadAverages, [](double d) { return Value(d); }), true},
         {"temperature", m.Temperature, true},
         {"perCoreUsage", json::listOf(m.PerCoreUsage, [](const auto& c) { return toJson(c); }),
          true}}};
}

Value toJson(const host::StorageMetrics& s) {
    return Record{{{"mount", s.Mount},
                   {"totalBytes", s.TotalBytes},
                   {"usedBytes", s.UsedBytes},
                   {"freeBytes", s.FreeBytes},
                   {"usedPercent", s.UsedPercent}}};
}

Value toJson(const host::NetworkInterface& n) {
    return Record{{{"name", n.Name},
                   {"ipAddress", n.IPAddress},
                   {"macAddress", n.MACAddress},
                   {"rxBytes", n.RxBytes},
                   {"txBytes", n.TxBytes},
                   {"rxSpeed", n.RxSpeed},
                   {"txSpeed", n.TxSpeed}}};
}

Value toJson(const host::GPUMetrics& g) {
    return Record{{{"name", g.Name},
                   {"memoryTotalMB", static_cast<int64_t>(g.MemoryTotalMB)},
                   {"memoryUsedMB", static_cast<int64_t>(g.MemoryUsedMB)},
                   {"utilizationPercent", g.UtilizationPercent},
                   {"temperature", g.Temperature, true},
                   {"status", g.Status}}};
}

Value strings(const std::vector<std::string>& v) {
    return json::listOf(v, [](const std::string& s) { return Value(s); });
}

Value toJson(const host::DockerStats& d) {
    return Record{{{"available", d.Available},
                   {"version", d.Version},
                   {"running", static_cast<int64_t>(d.Running)},
                   {"stopped", static_cast<int64_t>(d.Stopped)},
                   {"imageCount", static_cast<int64_t>(d.ImageCount)},
                   {"runningNames", strings(d.RunningNames)},
                   {"stoppedNames", strings(d.StoppedNames)},
                   {"imageNames", strings(d.ImageNames)}}};
}

Value toJson(const host::OSInfo& o) {
    return Record{{{"kernel", o.Kernel}, {"distro", o.Distro}, {"architecture", o.Architecture}}};
}

Value toJson(const host::ProcessInfo& p) {
    return Record{{{"pid", static_cast<int64_t>(p.PID)},
                   {"name", p.Name},
                   {"cpu", p.CPU},
                   {"memory", p.Memory},
                   {"memoryMB", p.MemoryMB},
                   {"command", p.Command}}};
}

envelope dataEnvelope(Value data) {
    envelope e;
    e.emplace("data", std::move(data));
    return e;
}

}  // namespace

void rootHandler(ResponseWriter& w, const Request&) {
    static const std::pair<const char*, const char*> kEndpoints[] = {
        {"/", "API 信息和可用端点列表"},
        {"/api/health", "健康检查"},
        {"/api/metrics/cpu", "获取 CPU 监控数据"},
        {"/api/metrics/memory", "获取内存监控数据"},
        {"/api/metrics/storage", "获取存储监控数据"},
        {"/api/metrics/gpu", "获取 GPU 监控数据"},
        {"/api/metrics/network", "获取网络接口监控数据"},
        {"/api/metrics/system", "获取系统统计信息（进程、包、磁盘速度等）"},
        {"/api/metrics/docker", "获取 Docker 容器监控数据"},
    };
    envelope e;
    e.emplace("service", "Tarvik监控面板 API");
    e.emplace("version", "1.0.0");
    json::Array endpoints;
    endpoints.reserve(std::size(kEndpoints));
    for (const auto& [path, description] : kEndpoints) {
        endpoints.push_back(json::Object{{"path", path}, {"description", description}});
    }
    e.emplace("endpoints", std::move(endpoints));
    respondJSON(w, 200, e);
}

void healthHandler(ResponseWriter& w, const Request&) {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    envelope e;
    e.emplace("status", "ok");
    e.emplace("timestamp", json::Time{now.tv_sec, static_cast<uint32_t>(now.tv_nsec)});
    respondJSON(w, 200, e);
}

void cpuMetricsHandler(ResponseWriter& w, const Request&, const host::Host& h) {
    respondJSON(w, 200, dataEnvelope(toJson(host::readCPUMetrics(h))));
}

void memoryMetricsHandler(ResponseWriter& w, const Request&, const host::Host& h) {
    const auto m = host::readMemory(h);
    if (!m.ok()) {
        respondJSON(w, 500, envelope{{"error", "failed to read memory"}});
        return;
    }
    respondJSON(w, 200, dataEnvelope(toJson(m.value)));
}

void storageMetricsHandler(ResponseWriter& w, const Request&, const host::Host& h) {
    const auto s = host::readAllStorage(h);
    if (!s.ok()) {
        respondJSON(w, 500, envelope{{"error", "failed to read storage"}});
        return;
    }
    respondJSON(w, 200,
                dataEnvelope(json::listOf(s.value, [](const auto& m) { return toJson(m); })));
}

void gpuMetricsHandler(ResponseWriter& w, const Request&, const host::Host& h) {
    respondJSON(
        w, 200,
        dataEnvelope(json::listOf(host::readGPU(h), [](const auto& g) { return toJson(g); })));
}

void networkMetricsHandler(ResponseWriter& w, const Request&, const host::Host& h) {
    respondJSON(w, 200,
                dataEnvelope(json::listOf(host::readNetworkInterfaces(h),
                                          [](const auto& n) { return toJson(n); })));
}

void dockerMetricsHandler(ResponseWriter& w, const Request&, const host::Host& h) {
    respondJSON(w, 200, dataEnvelope(toJson(host::readDockerStats(h))));
}

void systemMetricsHandler(ResponseWriter& w, const Request&, const host::Host& h) {
    host::SystemStats stats = host::readSystemStats(h);
    const std::string hostname = host::readHostname(h);
    const host::OSInfo os = host::readOSInfo(h);
    const double uptime = host::readUptime(h);
    double rx = 0, tx = 0;
    for (const auto& i : host::readNetworkInterfaces(h)) {
        rx += i.RxSpeed;
        tx += i.TxSpeed;
    }
    stats.NetworkRxSpeed = host::round(rx * (1.0 / 1024) * (1.0 / 1024), 2);
    stats.NetworkTxSpeed = host::round(tx * (1.0 / 1024) * (1.0 / 1024), 2);

    json::Object data;
    data.emplace("hostname", hostname);
    data.emplace("os", toJson(os));
    data.emplace("uptimeSeconds", uptime);
    data.emplace("processCount", static_cast<int64_t>(stats.ProcessCount));
    data.emplace("packageCount", static_cast<int64_t>(stats.PackageCount));
    data.emplace("packageManager", stats.PackageManager);
    data.emplace("temperature", stats.Temperature);
    data.emplace("diskReadSpeed", stats.DiskReadSpeed);
    data.emplace("diskWriteSpeed", stats.DiskWriteSpeed);
    data.emplace("networkRxSpeed", stats.NetworkRxSpeed);
    data.emplace("networkTxSpeed", stats.NetworkTxSpeed);
    data.emplace("topProcesses",
                 json::listOf(stats.TopProcesses, [](const auto& p) { return toJson(p); }));
    data.emplace("systemLogs",
                 json::listOf(stats.SystemLogs, [](const std::string& s) { return Value(s); }));
    respondJSON(w, 200, dataEnvelope(std::move(data)));
}

void latencyMetricsHandler(ResponseWriter& w, const Request&, const host::LatencyProbe& p) {
    const auto start = std::chrono::steady_clock::now();
    const auto results = host::readExternalLatencies(p);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
    json::Object external;
    for (const auto& [name, text] : results) external.emplace(name, text);
    json::Object data;
    data.emplace("serverProcessTime", static_cast<int64_t>(elapsed));
    data.emplace("external", std::move(external));
    respondJSON(w, 200, dataEnvelope(std::move(data)));
}

http::Router makeRouter(const host::Host& h, const host::LatencyProbe& probe) {
    using namespace std::placeholders;
    http::Router router;
    const auto bind = [&h](auto f) {
        return [f, &h](ResponseWriter& w, const Request& r) { f(w, r, h); };
    };
    router.handle("/", rootHandler);
    router.handle("/api/health", healthHandler);
    router.handle("/api/metrics/cpu", bind(cpuMetricsHandler), true);
    router.handle("/api/metrics/memory", bind(memoryMetricsHandler));
    router.handle("/api/metrics/storage", bind(storageMetricsHandler), true);
    router.handle("/api/metrics/gpu", bind(gpuMetricsHandler), true);
    router.handle("/api/metrics/network", bind(networkMetricsHandler), true);
    router.handle("/api/metrics/system", bind(systemMetricsHandler), true);
    router.handle("/api/metrics/docker", bind(dockerMetricsHandler), true);
    router.handle(
        "/api/metrics/latency",
        [&probe](ResponseWriter& w, const Request& r) { latencyMetricsHandler(w, r, probe); },
        true);
    return router;
}

http::ServerOptions serverOptions(const http::Router& router) {
    http::ServerOptions options;
    options.handler = http::loggingMiddleware(http::corsMiddleware(
        [&router](ResponseWriter& w, const Request& r) { router.serve(w, r); }));
    options.blocking = [&router](const Request& r) {
        return r.method != "OPTIONS" && router.blocking(r);
    };
    return options;
}

}  // namespace hm::api
