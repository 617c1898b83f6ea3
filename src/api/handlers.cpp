/*
 * Answers each JSON endpoint by calling a host collector, converting its result with toJson or
 * toJsonList and sending it with respondJSON under a "data" key, or an "error" key with status 500
 * when memory or storage reading fails. The index lists whatever paths and descriptions it is
 * given; the system handler merges several collectors and applies redaction; the dashboard handler
 * serves a static asset with its validator and cache headers, answering 304 to a matching
 * If-None-Match.
 */
#include "api/handlers.h"

#include "api/to_json.h"
#include "host/files.h"
#include "host/summary.h"
#include "http/respond.h"

namespace hm::api {

using http::Envelope;
using http::respondJSON;
using json::Value;

namespace {

// Wraps a result as the envelope's only key, "data".
Envelope dataEnvelope(Value data) {
    Envelope e;
    e.emplace("data", std::move(data));
    return e;
}

}  // namespace

// The index is passed in by the caller; its entries keep their given order in the endpoints array.
void rootHandler(ResponseWriter& w, const Request&, const std::vector<IndexLine>& index) {
    Envelope e;
    e.emplace("service", "Tarvik监控面板 API");
    e.emplace("version", "1.0.0");
    json::Array endpoints;
    endpoints.reserve(index.size());
    for (const auto& [path, description] : index) {
        endpoints.push_back(json::Object{{"path", path}, {"description", description}});
    }
    e.emplace("endpoints", std::move(endpoints));
    respondJSON(w, 200, e);
}

void cpuMetricsHandler(ResponseWriter& w, const Request&, const host::Host& h) {
    respondJSON(w, 200, dataEnvelope(toJson(host::readCPUMetrics(h))));
}

void memoryMetricsHandler(ResponseWriter& w, const Request&, const host::Host& h) {
    const auto m = host::readMemory(h);
    // On failure no data is sent, only the error message with status 500.
    if (!m.ok()) {
        respondJSON(w, 500, Envelope{{"error", "failed to read memory"}});
        return;
    }
    respondJSON(w, 200, dataEnvelope(toJson(m.value)));
}

void storageMetricsHandler(ResponseWriter& w, const Request&, const host::Host& h) {
    const auto s = host::readAllStorage(h);
    if (!s.ok()) {
        respondJSON(w, 500, Envelope{{"error", "failed to read storage"}});
        return;
    }
    respondJSON(w, 200, dataEnvelope(toJsonList(s.value)));
}

// The GPU, network and Docker readers are used without an ok check, so these handlers always
// answer 200.
void gpuMetricsHandler(ResponseWriter& w, const Request&, const host::Host& h) {
    respondJSON(w, 200, dataEnvelope(toJsonList(host::readGPU(h))));
}

void networkMetricsHandler(ResponseWriter& w, const Request&, const host::Host& h) {
    respondJSON(w, 200, dataEnvelope(toJsonList(host::readNetworkInterfaces(h))));
}

void dockerMetricsHandler(ResponseWriter& w, const Request&, const host::Host& h) {
    respondJSON(w, 200, dataEnvelope(toJson(host::readDockerStats(h))));
}

void systemMetricsHandler(ResponseWriter& w, const Request&, const host::Host& h,
                          bool hideArguments, bool hideLogs) {
    // The stats are a local value, so the redactions below change only this answer.
    host::SystemStats stats = host::readSystemStats(h);
    if (hideArguments) {
        // Replacing the command with the name drops any arguments the command line carried.
        for (auto& p : stats.TopProcesses) p.Command = p.Name;
    }
    // The empty list is still sent, so the key stays in the answer.
    if (hideLogs) stats.SystemLogs = std::vector<std::string>{};
    const std::string hostname = host::readHostname(h);
    const host::OSInfo os = host::readOSInfo(h);
    const double uptime = host::readUptime(h);
    // The network speeds in the answer are set here as the sum of each interface's speed.
    double rx = 0, tx = 0;
    for (const auto& i : host::readNetworkInterfaces(h)) {
        rx += i.RxSpeed;
        tx += i.TxSpeed;
    }
    // The sum is divided by 1024 twice and passed to host::round with 2: a total of 3,145,728
    // gives 3.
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
    data.emplace("topProcesses", toJsonList(stats.TopProcesses));
    data.emplace("systemLogs",
                 json::listOf(stats.SystemLogs, [](const std::string& s) { return Value(s); }));
    respondJSON(w, 200, dataEnvelope(std::move(data)));
}

void latencyMetricsHandler(ResponseWriter& w, const Request&, const host::LatencyProbe& p) {
    // The timer spans the whole readExternalLatencies call, so serverProcessTime is the time spent
    // there, truncated to whole milliseconds.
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

void dashboardHandler(ResponseWriter& w, const Request& r, const web::Asset& asset) {
    // All headers are set before writeHeader, so a 304 carries the same validator, security and
    // cache headers as a 200.
    w.header().set("Content-Type", std::string(asset.contentType));
    w.header().set("Content-Security-Policy", std::string(web::kContentSecurityPolicy));
    w.header().set("X-Content-Type-Options", "nosniff");
    w.header().set("Referrer-Policy", "no-referrer");
    const std::string_view tag = web::etag(asset);
    w.header().set("ETag", std::string(tag));
    // The library never changes under its validator; our own files are
    // checked on every load, and the page itself is never stored.
    w.header().set("Cache-Control", asset.immutable ? "public, max-age=31536000, immutable"
                                    : asset.path == "/dashboard" ? "no-store"
                                                                 : "no-cache");
    // A "*", or any If-None-Match containing the tag as a substring, gets 304 with no body;
    // otherwise the full body follows with 200.
    if (r.ifNoneMatch == "*" || r.ifNoneMatch.find(tag) != std::string::npos) {
        w.writeHeader(304);
        return;
    }
    w.writeHeader(200);
    w.write(asset.body);
}

}  // namespace hm::api
