#pragma once
// Request-target handling: percent-decoding of the path, the lexical clean
// form of a path, and the re-encoding used in redirect locations.

#include <optional>
#include <string>
#include <string_view>

namespace hm::http {

// Decodes %XX escapes; nullopt when an escape is malformed. '+' stays '+'.
std::optional<std::string> percentDecode(std::string_view s);

// The clean form: runs of slashes become one, "." segments go, ".." removes
// itself and the segment before it (never above the root), a leading slash
// is added, and a trailing slash of the original is kept (except for "/").
std::string cleanPath(std::string_view path);

// Escapes what may not stand raw in a URL path.
std::string percentEncodePath(std::string_view path);

}  // namespace hm::http
