#include "metrics/families.h"

namespace hm::metrics {

prometheus::MetricFamily& Families::family(std::string_view name, std::string_view help,
                                           prometheus::MetricType type) {
    if (const auto it = index_.find(name); it != index_.end()) return families_[it->second];
    index_.emplace(name, families_.size());
    families_.push_back({std::string(name), std::string(help), type, {}});
    return families_.back();
}

namespace {

// [a-zA-Z_:][a-zA-Z0-9_:]*: a name made from a kernel file's field (vmstat,
// netstat, sockstat) may hold anything the file does.
bool validName(std::string_view name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == ':';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

void Families::add(std::string_view name, std::string_view help, prometheus::MetricType type,
                   double value, Labels&& labels) {
    // A series no client could read is left out, as the Prometheus
    // clients leave it out of a gathering.
    if (!validName(name)) return;
    auto& f = family(name, help, type);
    auto& m = f.metric.emplace_back();
    m.label = std::move(labels);
    if (type == prometheus::MetricType::Counter) {
        m.counter.value = value;
    } else if (type == prometheus::MetricType::Untyped) {
        m.untyped.value = value;
    } else {
        m.gauge.value = value;
    }
}

void Families::gauge(std::string_view name, std::string_view help, double value, Labels labels) {
    add(name, help, prometheus::MetricType::Gauge, value, std::move(labels));
}

void Families::counter(std::string_view name, std::string_view help, double value,
                       Labels labels) {
    add(name, help, prometheus::MetricType::Counter, value, std::move(labels));
}

void Families::untyped(std::string_view name, std::string_view help, double value,
                       Labels labels) {
    add(name, help, prometheus::MetricType::Untyped, value, std::move(labels));
}

const prometheus::MetricFamily* Families::find(std::string_view name) const {
    const auto it = index_.find(name);
    return it == index_.end() ? nullptr : &families_[it->second];
}

void Families::append(std::vector<prometheus::MetricFamily> more) {
    families_.reserve(families_.size() + more.size());
    for (auto& f : more) {
        if (index_.find(f.name) == index_.end()) {
            // A new name: the family moves over whole.
            index_.emplace(f.name, families_.size());
            families_.push_back(std::move(f));
            continue;
        }
        auto& into = family(f.name, f.help, f.type);
        if (into.metric.empty()) {
            into.metric = std::move(f.metric);
        } else {
            for (auto& m : f.metric) into.metric.push_back(std::move(m));
        }
    }
}

}  // namespace hm::metrics
