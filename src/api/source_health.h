#pragma once
// Degraded answers said beside the body. A JSON route's body is fixed by
// its contract (a source that cannot be read leaves an exact fallback, a 0
// or an empty list), so what a collection could not read is said where
// operators and dashboards look:
//   - the answer carries `X-Degraded: source=reason, source=reason` (and
//     exposes it to cross-origin readers); an answer with nothing failed
//     carries no such field, so a healthy host's answers are unchanged;
//   - the log gets one line when a source starts failing and one when it
//     recovers, never one per request;
//   - /metrics has hostmon_source_up{source="..."}: 1 or 0 as each source
//     the JSON routes read answered the last time it was asked.

#include <prometheus/metric_family.h>

#include <vector>

#include "host/sources.h"
#include "http/types.h"

namespace hm::api {

inline constexpr const char* kDegradedHeader = "X-Degraded";

// Wraps a JSON route's handler: it runs with a host::SourceReport in scope,
// and its answer is flagged and its sources' states recorded as above.
http::Handler reportSources(http::Handler collect);

// Records one collection's sources: logs each change of state.
void recordSources(const host::SourceReport& report);

// The hostmon_source_up family; none until a JSON route has read a source.
std::vector<prometheus::MetricFamily> sourceFamilies();

}  // namespace hm::api
