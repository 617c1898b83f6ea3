/*
 * Keeps metric families in insertion order in families_ and finds them by name through slots_, an
 * open-addressed index of positions plus one. family() is the one place a family is created or
 * reused; add and the gauge, counter and untyped helpers go through it, and append merges whole
 * families by name. take() empties both vectors, so lookups find nothing until new families are
 * added.
 */
#include "metrics/families.h"

#include <algorithm>
#include <utility>

namespace hm::metrics {

// Stops at the matching name or at the first empty slot. The loop ends only because indexLast
// keeps the size a power of two, at least 256, and no more than half full.
size_t Families::probe(std::string_view name) const {
    const size_t mask = slots_.size() - 1;
    for (size_t i = std::hash<std::string_view>{}(name) & mask;; i = (i + 1) & mask) {
        const uint32_t s = slots_[i];
        if (s == 0 || families_[s - 1].name == name) return i;
    }
}

void Families::indexLast() {
    if (families_.size() * 2 > slots_.size()) {
        slots_.assign(std::max<size_t>(256, slots_.size() * 2), 0);
        for (size_t i = 0; i + 1 < families_.size(); i++) {
            slots_[probe(families_[i].name)] = static_cast<uint32_t>(i + 1);
        }
    }
    slots_[probe(families_.back().name)] = static_cast<uint32_t>(families_.size());
}

size_t Families::position(std::string_view name) const {
    // No index yet, either before the first family or after take, so nothing is found.
    if (slots_.empty()) return families_.size();
    const uint32_t s = slots_[probe(name)];
    return s == 0 ? families_.size() : s - 1;
}

// Clearing slots_ along with families_ keeps the index from pointing at positions that no longer
// exist.
std::vector<prometheus::MetricFamily> Families::take() {
    slots_.clear();
    return std::exchange(families_, {});
}

const prometheus::MetricFamily* Families::find(std::string_view name) const {
    const size_t p = position(name);
    return p == families_.size() ? nullptr : &families_[p];
}

prometheus::MetricFamily& Families::family(std::string_view name, std::string_view help,
                                           prometheus::MetricType type) {
    // An existing family is returned as it is, so the help and type of the first call win.
    if (const size_t p = position(name); p != families_.size()) return families_[p];
    families_.push_back({std::string(name), std::string(help), type, {}});
    indexLast();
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
    // Each call adds a new series; repeated labels are not merged here.
    auto& m = f.metric.emplace_back();
    m.label = std::move(labels);
    // Types other than counter and untyped store the value in the gauge field.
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

void Families::append(std::vector<prometheus::MetricFamily> more) {
    families_.reserve(families_.size() + more.size());
    for (auto& f : more) {
        const size_t p = position(f.name);
        if (p == families_.size()) {
            // A new name: the family moves over whole.
            families_.push_back(std::move(f));
            indexLast();
            continue;
        }
        auto& into = families_[p];
        // On a merge the existing family keeps its help and type; only the series are taken from
        // the incoming one.
        if (into.metric.empty()) {
            into.metric = std::move(f.metric);
        } else {
            for (auto& m : f.metric) into.metric.push_back(std::move(m));
        }
    }
}

}  // namespace hm::metrics
