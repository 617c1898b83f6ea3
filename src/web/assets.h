#pragma once
// The dashboard's files, built into the binary: our own page, script and
// style, and Chart.js from Debian's libjs-chart.js, so every byte the page
// needs comes from the service itself (it works on an air-gapped host).

#include <cstddef>
#include <string_view>

namespace hm::web {

struct Asset {
    std::string_view path;         // "/dashboard", "/dashboard/app.js", ...
    std::string_view contentType;  // with charset for text
    std::string_view body;
    bool immutable;  // a library file: cached for a year
};

// Every asset, the page first. etag() takes only these.
const Asset* assets(size_t& count);

// A strong validator of the asset's body, quoted; computed on first use, so
// that the files' pages cost no resident memory until a dashboard asks.
std::string_view etag(const Asset& asset);

// Allows only the service's own origin: no inline script or style, nothing
// fetched from anywhere else, no framing.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

}  // namespace hm::web
