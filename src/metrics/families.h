#pragma once
// Building Prometheus metric families (prometheus-cpp's MetricFamily) from
// plain figures: the one place the exposition's families are assembled.

#include <prometheus/client_metric.h>
#include <prometheus/metric_family.h>

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace hm::metrics {

using Labels = std::vector<prometheus::ClientMetric::Label>;

class Families {
  public:
    // A new family; later calls with the same name add to the first one.
    prometheus::MetricFamily& family(std::string_view name, std::string_view help,
                                     prometheus::MetricType type);
    void gauge(std::string_view name, std::string_view help, double value, Labels labels = {});
    void counter(std::string_view name, std::string_view help, double value, Labels labels = {});
    void untyped(std::string_view name, std::string_view help, double value, Labels labels = {});
    void append(std::vector<prometheus::MetricFamily> more);
    // The family of that name; nullptr when there is none.
    const prometheus::MetricFamily* find(std::string_view name) const;

    std::vector<prometheus::MetricFamily>& all() { return families_; }

  private:
    void add(std::string_view name, std::string_view help, prometheus::MetricType type,
             double value, Labels&& labels);
    // A scrape adds about 600 series to about 120 families: looking a name
    // up must not build a string of it each time.
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::vector<prometheus::MetricFamily> families_;
    std::unordered_map<std::string, size_t, NameHash, std::equal_to<>> index_;  // -> families_
};

}  // namespace hm::metrics
