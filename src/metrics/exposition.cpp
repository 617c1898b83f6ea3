#include "metrics/exposition.h"

#include <prometheus/text_serializer.h>

#include <chrono>
#include <sstream>

#include "metrics/node.h"
#include "metrics/process.h"

namespace hm::metrics {

std::vector<prometheus::MetricFamily> collect(const host::Host& host) {
    Families out;
    Families health;
    ScrapeFiles files(host);
    for (const auto& c : nodeCollectors()) {
        const auto start = std::chrono::steady_clock::now();
        Families mine;
        const bool ok = c.collect(files, mine);
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // A source that failed adds nothing: no zero pretends to be data.
        if (ok) out.append(std::move(mine.all()));
        health.gauge("node_scrape_collector_duration_seconds",
                     "node_exporter: Duration of a collector scrape.", took,
                     {{"collector", c.name}});
        health.gauge("node_scrape_collector_success",
                     "node_exporter: Whether a collector succeeded.", ok ? 1 : 0,
                     {{"collector", c.name}});
    }
    out.append(std::move(health.all()));
    collectProcess(out);
    return std::move(out.all());
}

std::string serialize(const std::vector<prometheus::MetricFamily>& families) {
    std::ostringstream text;
    prometheus::TextSerializer().Serialize(text, families);
    return std::move(text).str();
}

std::string scrape(const host::Host& host) {
    return serialize(collect(host));
}

}  // namespace hm::metrics
