/*
 * Keeps per-route request counters and duration histograms in a registry of its own. Each labelled
 * series is found or created under a mutex and updated outside it. The registry's families reach
 * the exposition through collect.
 */
#include "api/requests.h"

namespace hm::api {

RequestStats::RequestStats()
    : registry_(std::make_shared<prometheus::Registry>()),
      requests_(prometheus::BuildCounter()
                    .Name("hostmon_http_requests_total")
                    .Help("HTTP requests answered, by route and status code.")
                    .Register(*registry_)),
      durations_(prometheus::BuildHistogram()
                     .Name("hostmon_http_request_duration_seconds")
                     .Help("Time from a request's header to its answer, by route.")
                     .Register(*registry_)) {}

void RequestStats::record(const std::string& route, int status, std::chrono::nanoseconds elapsed) {
    // Up to the latency probe's 18 s.
    static const prometheus::Histogram::BucketBoundaries kBuckets = {
        0.0005, 0.001, 0.005, 0.01, 0.05, 0.1, 0.25, 0.5, 1, 2, 5, 10, 20};
    // Only the lookup and creation hold the lock; the pointers found stay usable after it, since
    // the families own the series.
    prometheus::Counter* counter;
    prometheus::Histogram* duration;
    {
        std::lock_guard lock(mutex_);
        // Each series is made before it is listed: out of memory, nothing
        // half made is left in the lists.
        auto it = routes_.find(route);
        if (it == routes_.end()) {
            RouteSeries series;
            // A route's histogram is made with its first request, whatever its code: a first 200
            // on "/" makes the histogram and a code "200" counter, and a later 404 there adds only
            // a code "404" counter.
            series.duration = &durations_.Add({{"route", route}}, kBuckets);
            it = routes_.emplace(route, std::move(series)).first;
        }
        auto& byCode = it->second.byCode;
        auto c = byCode.find(status);
        if (c == byCode.end()) {
            prometheus::Counter* made =
                &requests_.Add({{"route", route}, {"code", std::to_string(status)}});
            c = byCode.emplace(status, made).first;
        }
        counter = c->second;
        duration = it->second.duration;
    }
    counter->Increment();
    // Observed in seconds; times above 20 s fall in the +Inf bucket.
    duration->Observe(std::chrono::duration<double>(elapsed).count());
}

std::vector<prometheus::MetricFamily> RequestStats::collect() const {
    return registry_->Collect();
}

RequestStats& requestStats() {
    static RequestStats* stats = new RequestStats;  // recorded into until the process ends
    return *stats;
}

}  // namespace hm::api
