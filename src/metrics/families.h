#pragma once
// Building Prometheus metric families (prometheus-cpp's MetricFamily) from
// plain figures: the one place the exposition's families are assembled.

#include <prometheus/metric_family.h>

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace hm::metrics {

using Labels = std::vector<std::pair<std::string, std::string>>;

class Families {
  public:
    // A new family; later calls with the same name add to the first one.
    prometheus::MetricFamily& family(const std::string& name, const std::string& help,
                                     prometheus::MetricType type);
    void gauge(const std::string& name, const std::string& help, double value,
               const Labels& labels = {});
    void counter(const std::string& name, const std::string& help, double value,
                 const Labels& labels = {});
    void append(std::vector<prometheus::MetricFamily> more);

    std::vector<prometheus::MetricFamily>& all() { return families_; }

  private:
    void add(const std::string& name, const std::string& help, prometheus::MetricType type,
             double value, const Labels& labels);
    std::vector<prometheus::MetricFamily> families_;
    std::unordered_map<std::string, size_t> index_;  // name -> position in families_
};

}  // namespace hm::metrics
