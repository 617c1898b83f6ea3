#pragma once
// gzip content coding for answers that are worth compressing (the metrics
// exposition): negotiation from Accept-Encoding, and the compression.

#include <optional>
#include <string>
#include <string_view>

namespace hm::api {

// Whether an Accept-Encoding value allows gzip: "gzip" (or "x-gzip", or
// "*") listed without q=0.
bool acceptsGzip(std::string_view acceptEncoding);

// The gzip member holding data; nullopt if compression fails.
std::optional<std::string> gzip(std::string_view data);

}  // namespace hm::api
