#include "metrics/exposition.h"

#include <prometheus/text_serializer.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <sstream>

#include "metrics/node.h"
#include "metrics/process.h"

namespace hm::metrics {

std::optional<std::vector<std::string>> selectCollectors(const Settings& settings,
                                                         const std::vector<std::string>& collect,
                                                         const std::vector<std::string>& exclude,
                                                         std::string& error) {
    const auto named = [](const std::vector<std::string>& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    if (!collect.empty() && !exclude.empty()) {
        error = "Combined collect and exclude queries are not allowed.\n";
        return std::nullopt;
    }
    std::vector<std::string> chosen;
    if (collect.empty()) {
        for (const auto& name : settings.enabled) {
            if (!named(exclude, name)) chosen.push_back(name);
        }
        return chosen;
    }
    for (const auto& name : collect) {
        if (!settings.runs(name)) {
            // A name the node exporter knows but this service does not run
            // is a disabled collector; any other one is missing.
            const bool known = std::any_of(knownCollectors().begin(), knownCollectors().end(),
                                           [&](const CollectorName& c) { return c.name == name; });
            error = std::string("Couldn't create filtered metrics handler: couldn't create "
                                "collector: ") +
                    (known ? "disabled collector: " : "missing collector: ") + name;
            return std::nullopt;
        }
        if (!named(chosen, name)) chosen.push_back(name);
    }
    return chosen;
}

namespace {

bool sameLabels(const prometheus::ClientMetric& a, const prometheus::ClientMetric& b) {
    if (a.label.size() != b.label.size()) return false;
    for (size_t i = 0; i < a.label.size(); i++) {
        if (a.label[i].name != b.label[i].name || a.label[i].value != b.label[i].value) {
            return false;
        }
    }
    return true;
}

// Families read from the textfile directory join the collectors' own: one
// of the same name must agree in type and HELP and repeat no series, or it
// is left out (counted), so the exposition never holds a name twice.
void addForeign(Families& out, std::vector<prometheus::MetricFamily> foreign,
                std::set<std::string>& own, size_t& errors) {
    for (auto& f : foreign) {
        if (own.count(f.name) == 0) {
            own.insert(f.name);
            out.append({std::move(f)});
            continue;
        }
        auto& into = out.family(f.name, f.help, f.type);
        if (into.type != f.type || into.help != f.help) {
            errors += f.metric.size();
            continue;
        }
        for (auto& m : f.metric) {
            const bool repeated = std::any_of(into.metric.begin(), into.metric.end(),
                                              [&](const auto& x) { return sameLabels(x, m); });
            if (repeated) {
                errors++;
            } else {
                into.metric.push_back(std::move(m));
            }
        }
    }
}

}  // namespace

std::vector<prometheus::MetricFamily> collect(const host::Host& host, const Settings& settings,
                                              const std::vector<std::string>* only,
                                              ScrapeNotes* notes) {
    Families out;
    Families health;
    std::vector<prometheus::MetricFamily> foreign;
    ScrapeFiles files(host, settings);
    const std::vector<std::string>& names = only != nullptr ? *only : settings.enabled;
    for (const auto& c : nodeCollectors()) {
        if (std::find(names.begin(), names.end(), c.name) == names.end()) continue;
        const auto start = std::chrono::steady_clock::now();
        Families mine;
        const bool ok = c.collect(files, mine);
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // A source that failed adds nothing: no zero pretends to be data.
        if (ok && std::string_view(c.name) == "textfile") {
            foreign = std::move(mine.all());
        } else if (ok) {
            out.append(std::move(mine.all()));
        }
        health.gauge("node_scrape_collector_duration_seconds",
                     "node_exporter: Duration of a collector scrape.", took,
                     {{"collector", c.name}});
        health.gauge("node_scrape_collector_success",
                     "node_exporter: Whether a collector succeeded.", ok ? 1 : 0,
                     {{"collector", c.name}});
    }
    out.append(std::move(health.all()));
    if (settings.exporterMetrics) collectProcess(out);
    if (!foreign.empty()) {
        std::set<std::string> own;
        for (const auto& f : out.all()) own.insert(f.name);
        addForeign(out, std::move(foreign), own, files.gatheringErrors);
    }
    if (notes != nullptr) {
        notes->gatheringErrors = files.gatheringErrors;
        notes->lines = std::move(files.notes);
    }
    return std::move(out.all());
}

std::string serialize(const std::vector<prometheus::MetricFamily>& families) {
    std::ostringstream text;
    prometheus::TextSerializer().Serialize(text, families);
    return std::move(text).str();
}

std::string scrape(const host::Host& host, const Settings& settings) {
    return serialize(collect(host, settings));
}

}  // namespace hm::metrics
