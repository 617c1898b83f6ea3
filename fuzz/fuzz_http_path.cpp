// The request-target path: percent-decoding, the clean form and the
// re-encoding of redirect locations.

#include <cstddef>
#include <cstdint>
#include <string>

#include "http/path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string raw(reinterpret_cast<const char*>(data), size);
    const auto decoded = hm::http::percentDecode(raw);
    const std::string path = decoded ? *decoded : raw;
    const std::string clean = hm::http::cleanPath(path);
    // The clean form is rooted, has no empty, "." or ".." segment, and is
    // its own clean form.
    if (clean.empty() || clean.front() != '/') __builtin_trap();
    if (hm::http::cleanPath(clean) != clean) __builtin_trap();
    if (clean.find("//") != std::string::npos) __builtin_trap();
    if (clean.find("/./") != std::string::npos || clean.find("/../") != std::string::npos) {
        __builtin_trap();
    }
    // A location re-encoded for a redirect decodes back to the same path.
    const auto back = hm::http::percentDecode(hm::http::percentEncodePath(clean));
    if (!back || *back != clean) __builtin_trap();
    return 0;
}
