/*
 * Three byte-by-byte string transforms on URL paths: percentDecode undoes %XX escapes, cleanPath
 * normalizes the segments lexically without touching any file system, and percentEncodePath
 * escapes the bytes outside the set allowed in a path. The router uses cleanPath together with
 * percentEncodePath to build its redirect locations.
 */
#include "http/path.h"

#include <vector>

namespace hm::http {
namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::optional<std::string> percentDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // Two hex digits must follow the '%': a trailing "%" or "%4" fails here, and "%zz" fails
        // just below.
        if (i + 2 >= s.size()) return std::nullopt;
        const int hi = hexValue(s[i + 1]);
        const int lo = hexValue(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // hi and lo are each 0 to 15, so "%2F" gives 2*16+15 = 47, the byte '/'.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

std::string cleanPath(std::string_view path) {
    if (path.empty()) return "/";
    std::vector<std::string_view> segments;
    size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/') i++;
        size_t j = i;
        while (j < path.size() && path[j] != '/') j++;
        std::string_view seg = path.substr(i, j - i);
        if (seg.empty() || seg == ".") {
            // dropped
        } else if (seg == "..") {
            // A ".." at the root is dropped, so "/../a" cleans to "/a".
            if (!segments.empty()) segments.pop_back();
        } else {
            segments.push_back(seg);
        }
        i = j;
    }
    std::string out;
    out.reserve(path.size() + 1);
    for (auto seg : segments) {
        out += '/';
        out.append(seg);
    }
    // Nothing left, as for "" or "a/..", gives "/", which returns before the trailing-slash rule.
    if (out.empty()) return "/";
    // "/a/b/" stays "/a/b/", while "/a/./b" gives "/a/b".
    if (path.back() == '/') out += '/';
    return out;
}

std::string percentEncodePath(std::string_view path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (unsigned char c : path) {
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
                                c == '~';
        const bool allowedInPath = c == '/' || c == ':' || c == '@' || c == '!' || c == '$' ||
                                   c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' ||
                                   c == '+' || c == ',' || c == ';' || c == '=';
        if (unreserved || allowedInPath) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High nibble, then low nibble: a space (0x20) becomes "%20"; c is unsigned, so bytes
            // above 127 index the table correctly.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace hm::http
