#include "api/source_health.h"

#include <map>
#include <mutex>
#include <string>

#include "log/log.h"

namespace hm::api {
namespace {

struct States {
    std::mutex mutex;
    std::map<std::string, std::string, std::less<>> reasons;  // "" while the source answers
};

States& states() {
    static auto* s = new States;  // recorded into until the process ends
    return *s;
}

}  // namespace

void recordSources(const host::SourceReport& report) {
    std::vector<std::string> lines;
    {
        States& s = states();
        std::lock_guard lock(s.mutex);
        for (const auto& source : report.sources()) {
            auto it = s.reasons.find(source.source);
            // A source first seen answering is what every source is
            // presumed to be: only a failure is news.
            const bool wasFailing = it != s.reasons.end() && !it->second.empty();
            if (it == s.reasons.end()) it = s.reasons.emplace(source.source, "").first;
            if (source.failed() != wasFailing) {
                std::string line = "source ";
                log::appendEscaped(line, source.source);
                if (source.failed()) {
                    line += " failing: ";
                    log::appendEscaped(line, source.reason);
                } else {
                    line += " recovered";
                }
                lines.push_back(std::move(line));
            }
            it->second = source.reason;
        }
    }
    for (const auto& line : lines) log::print(line);
}

// Called while the route table is built, at start-up only: kept with the
// cold code, out of the stretch an idle service keeps resident.
[[gnu::cold]] http::Handler reportSources(http::Handler collect) {
    return [collect = std::move(collect)](http::ResponseWriter& w, const http::Request& r) {
        const host::SourceReport report;
        collect(w, r);
        if (std::string failed = report.failedText(); !failed.empty()) {
            auto& h = w.amendHeaders();
            h.set(kDegradedHeader, std::move(failed));
            // A dashboard on another origin reads the field only when told it may.
            h.set("Access-Control-Expose-Headers", kDegradedHeader);
        }
        recordSources(report);
    };
}

std::vector<prometheus::MetricFamily> sourceFamilies() {
    prometheus::MetricFamily family;
    family.name = "hostmon_source_up";
    family.help =
        "Whether a source the JSON routes read (a kernel file, a tool) answered the last time "
        "it was read (1) or failed (0).";
    family.type = prometheus::MetricType::Gauge;
    {
        States& s = states();
        std::lock_guard lock(s.mutex);
        for (const auto& [source, reason] : s.reasons) {
            prometheus::ClientMetric m;
            m.label.push_back({"source", source});
            m.gauge.value = reason.empty() ? 1 : 0;
            family.metric.push_back(std::move(m));
        }
    }
    if (family.metric.empty()) return {};
    return {std::move(family)};
}

}  // namespace hm::api
