#pragma once
// The whole Prometheus text exposition of one scrape.

#include <string>

#include "host/host.h"

namespace hm::metrics {

// Reads every source once (kernel files and filesystem statistics only),
// adds the per-collector success and duration, the service's own process
// and request figures, and serializes them in the text format 0.0.4.
std::string scrape(const host::Host& host);

inline constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace hm::metrics
