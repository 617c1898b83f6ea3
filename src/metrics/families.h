#pragma once
// Building Prometheus metric families (prometheus-cpp's MetricFamily) from
// plain figures: the one place the exposition's families are assembled.

#include <prometheus/client_metric.h>
#include <prometheus/metric_family.h>

#include <functional>
#include <string>
#include <string_view>
#include <cstdint>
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

    const std::vector<prometheus::MetricFamily>& all() const { return families_; }
    // The families, moved out; this holds none afterwards (and its index
    // is emptied with them), so what is named next starts anew.
    std::vector<prometheus::MetricFamily> take();

  private:
    void add(std::string_view name, std::string_view help, prometheus::MetricType type,
             double value, Labels&& labels);
    // The slot of slots_ that holds name's family, or the empty one where
    // it would go.
    size_t probe(std::string_view name) const;
    // name's position in families_; families_.size() when it has none.
    size_t position(std::string_view name) const;
    // Indexes families_.back(), just added.
    void indexLast();

    std::vector<prometheus::MetricFamily> families_;
    // families_'s positions by name, looked up without building a string:
    // open addressing with linear probing, at most half full, each slot
    // position + 1 (0 when empty). A name is compared with its family's
    // own, so no copy of it is kept: a scrape makes some 600 families, and
    // a map's key and node were two allocations each.
    std::vector<uint32_t> slots_;
};

}  // namespace hm::metrics
