/*
 * Decides from an Accept-Encoding value whether gzip may be sent, and produces the gzip bytes.
 * acceptsGzip splits the list on commas and each element on semicolons, using the trimming,
 * case-insensitive compare and q-parsing helpers below; gzip compresses with a per-thread
 * libdeflate compressor that lives until its thread ends.
 */
#include "api/compress.h"

#include <libdeflate.h>

#include <cctype>
#include <cstdlib>

namespace hm::api {
namespace {

// Strips only spaces and tabs, the whitespace allowed around list elements and their parameters.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        // The cast to unsigned char keeps std::tolower defined for bytes above 127.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// The q value of one list element ("gzip;q=0.5"); 1 when absent.
double quality(std::string_view params) {
    while (!params.empty()) {
        const size_t semi = params.find(';');
        const std::string_view p = trimmed(params.substr(0, semi));
        // A bare "q=" is skipped; a value with no digits reads as 0 through strtod, which
        // acceptsGzip treats as a refusal.
        if (p.size() > 2 && (p[0] == 'q' || p[0] == 'Q') && p[1] == '=') {
            const std::string v(p.substr(2));
            return std::strtod(v.c_str(), nullptr);
        }
        if (semi == std::string_view::npos) break;
        params.remove_prefix(semi + 1);
    }
    return 1;
}

}  // namespace

bool acceptsGzip(std::string_view header) {
    bool allowed = false;
    bool named = false;
    while (!header.empty()) {
        const size_t comma = header.find(',');
        const std::string_view item = trimmed(header.substr(0, comma));
        const size_t semi = item.find(';');
        const std::string_view coding = trimmed(item.substr(0, semi));
        const double q = semi == std::string_view::npos ? 1 : quality(item.substr(semi + 1));
        // The last gzip element wins, and once gzip is named a later "*" no longer counts:
        // "gzip;q=0, *" refuses, and so does "*, gzip;q=0", because gzip overrides the earlier
        // wildcard.
        if (equalsIgnoringCase(coding, "gzip") || equalsIgnoringCase(coding, "x-gzip")) {
            named = true;
            allowed = q > 0;
        } else if (coding == "*" && !named) {
            allowed = q > 0;
        }
        if (comma == std::string_view::npos) break;
        header.remove_prefix(comma + 1);
    }
    return allowed;
}

std::optional<std::string> gzip(std::string_view data) {
    // One compressor per thread, kept between answers. The fastest level:
    // an exposition is repetitive text that shrinks about fivefold even so,
    // and a scrape's CPU time is the figure that counts.
    struct Compressor {
        libdeflate_compressor* c = libdeflate_alloc_compressor(1);
        ~Compressor() {
            if (c) libdeflate_free_compressor(c);
        }
    };
    thread_local Compressor k;
    // If allocation failed when this thread's compressor was made, every call on the thread
    // returns nullopt; it is not retried.
    if (!k.c) return std::nullopt;
    std::string out;
    // Sized to libdeflate's worst-case bound for this input; a return of 0 means the output did
    // not fit in the given space.
    out.resize(libdeflate_gzip_compress_bound(k.c, data.size()));
    const size_t n = libdeflate_gzip_compress(k.c, data.data(), data.size(), out.data(), out.size());
    if (n == 0) return std::nullopt;
    out.resize(n);
    return out;
}

}  // namespace hm::api
