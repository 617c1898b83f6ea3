#pragma once
// The whole Prometheus text exposition of one scrape.

#include <prometheus/metric_family.h>

#include <string>
#include <vector>

#include "host/host.h"

namespace hm::metrics {

// Reads every source once (kernel files and filesystem statistics only)
// and adds the per-collector success and duration and the service's own
// process figures. The request figures are the server's to add (api/).
std::vector<prometheus::MetricFamily> collect(const host::Host& host);

// The families in the text format 0.0.4.
std::string serialize(const std::vector<prometheus::MetricFamily>& families);

// collect, then serialize.
std::string scrape(const host::Host& host);

inline constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace hm::metrics
