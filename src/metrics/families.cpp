#include "metrics/families.h"

namespace hm::metrics {

prometheus::MetricFamily& Families::family(const std::string& name, const std::string& help,
                                           prometheus::MetricType type) {
    const auto [it, added] = index_.try_emplace(name, families_.size());
    if (!added) return families_[it->second];
    families_.push_back({name, help, type, {}});
    return families_.back();
}

void Families::add(const std::string& name, const std::string& help, prometheus::MetricType type,
                   double value, const Labels& labels) {
    auto& f = family(name, help, type);
    prometheus::ClientMetric m;
    for (const auto& [k, v] : labels) m.label.push_back({k, v});
    if (type == prometheus::MetricType::Counter) {
        m.counter.value = value;
    } else {
        m.gauge.value = value;
    }
    f.metric.push_back(std::move(m));
}

void Families::gauge(const std::string& name, const std::string& help, double value,
                     const Labels& labels) {
    add(name, help, prometheus::MetricType::Gauge, value, labels);
}

void Families::counter(const std::string& name, const std::string& help, double value,
                       const Labels& labels) {
    add(name, help, prometheus::MetricType::Counter, value, labels);
}

void Families::append(std::vector<prometheus::MetricFamily> more) {
    for (auto& f : more) {
        auto& into = family(f.name, f.help, f.type);
        for (auto& m : f.metric) into.metric.push_back(std::move(m));
    }
}

}  // namespace hm::metrics
