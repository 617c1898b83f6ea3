#pragma once
// The service's own request figures: requests by route and status code,
// and request durations by route, kept with prometheus-cpp's registry
// (thread-safe; recorded by every request, added to every scrape of
// /metrics after the host's families).

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hm::api {

class RequestStats {
  public:
    RequestStats();
    void record(const std::string& route, int status, std::chrono::nanoseconds elapsed);
    std::vector<prometheus::MetricFamily> collect() const;

  private:
    struct RouteSeries {
        prometheus::Histogram* duration = nullptr;
        std::map<int, prometheus::Counter*> byCode;
    };
    std::shared_ptr<prometheus::Registry> registry_;
    prometheus::Family<prometheus::Counter>& requests_;
    prometheus::Family<prometheus::Histogram>& durations_;
    // The series of each route and code, found once: building the label
    // maps on every request would cost more than the request's own work.
    std::mutex mutex_;
    std::map<std::string, RouteSeries, std::less<>> routes_;
};

// The process's own figures.
RequestStats& requestStats();

}  // namespace hm::api
