#pragma once
// The whole Prometheus text exposition of one scrape.

#include <prometheus/metric_family.h>

#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "metrics/settings.h"

namespace hm::metrics {

// The collectors one scrape runs, as the node exporter chooses them from
// its collect[] query parameters (each name must be a running collector)
// or exclude[] (every running collector but those named; names it does
// not know are passed over). Without either, every running collector.
// nullopt with the node exporter's words in error when the names are
// refused (an answer of 400).
std::optional<std::vector<std::string>> selectCollectors(const Settings& settings,
                                                         const std::vector<std::string>& collect,
                                                         const std::vector<std::string>& exclude,
                                                         std::string& error);

// Runs the named collectors (every running one when only is null), each
// reading its sources once (kernel files, filesystem statistics and the
// textfile directory only), and adds the per-collector success and
// duration and, unless the settings leave them out, the service's own
// process figures. The request figures are the server's to add (api/).
// What a scrape has to say beside its families.
struct ScrapeNotes {
    size_t gatheringErrors = 0;      // series left out for contradicting others
    std::vector<std::string> lines;  // for the log
};

std::vector<prometheus::MetricFamily> collect(const host::Host& host,
                                              const Settings& settings = Settings::defaults(),
                                              const std::vector<std::string>* only = nullptr,
                                              ScrapeNotes* notes = nullptr);

// The families in the text format 0.0.4.
std::string serialize(const std::vector<prometheus::MetricFamily>& families);

// collect, then serialize.
std::string scrape(const host::Host& host, const Settings& settings = Settings::defaults());

inline constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace hm::metrics
