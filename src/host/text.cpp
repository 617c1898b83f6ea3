/*
 * Scans UTF-8 text for white space byte by byte, with a printable-ASCII shortcut, and builds
 * trimming, word splitting and line splitting on spaceAt. Results are views into the caller's text
 * and live only as long as it does. The number parsers accept exact syntax only and report bad
 * input as 0 or false rather than reading a prefix.
 */
#include "host/text.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace hm::host {

// Requires i < s.size(). Multi-byte characters are matched by their whole UTF-8 sequence; a
// sequence cut off by the end of s counts as no white space.
size_t spaceAt(std::string_view s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    const size_t left = s.size() - i;
    if (c == 0xC2 && left >= 2) {
        return (b(i + 1) == 0x85 || b(i + 1) == 0xA0) ? 2 : 0;  // U+0085, U+00A0
    }
    if (left < 3) return 0;
    const unsigned char c1 = b(i + 1), c2 = b(i + 2);
    if (c == 0xE1) return (c1 == 0x9A && c2 == 0x80) ? 3 : 0;  // U+1680
    if (c == 0xE2) {
        if (c1 == 0x80) {
            // U+2000..U+200A, U+2028, U+2029, U+202F
            return ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF) ? 3 : 0;
        }
        return (c1 == 0x81 && c2 == 0x9F) ? 3 : 0;  // U+205F
    }
    if (c == 0xE3) return (c1 == 0x80 && c2 == 0x80) ? 3 : 0;  // U+3000
    return 0;
}

namespace {
// Length of a white-space character that ends s, or 0.
size_t spaceBefore(std::string_view s) {
    const size_t n = s.size();
    if (n == 0) return 0;
    // Tries each length a trailing character may have: for "a" then C2 A0, length 1 sees a lone A0
    // and gives 0, length 2 starts at C2 and matches, so 2 is returned.
    for (size_t len = 1; len <= 3 && len <= n; len++) {
        if (spaceAt(s, n - len) == len) return len;
    }
    return 0;
}

// Printable ASCII other than the blank: never white space, and the common
// case in kernel files, so it skips the full Unicode test.
inline bool plainAscii(unsigned char c) {
    return c > ' ' && c < 0x7F;
}
}  // namespace

std::string_view trim(std::string_view s) {
    // Printable ends mean neither end can be white space, so s is returned without scanning; the
    // empty string takes the slow path and stays empty.
    if (!s.empty() && plainAscii(static_cast<unsigned char>(s.front())) &&
        plainAscii(static_cast<unsigned char>(s.back()))) {
        return s;  // nothing to trim at either end
    }
    size_t start = 0;
    while (start < s.size()) {
        const size_t n = spaceAt(s, start);
        if (n == 0) break;
        start += n;
    }
    s.remove_prefix(start);
    // Trailing white space is peeled one character at a time, since each trailing character may be
    // one to three bytes.
    while (!s.empty()) {
        const size_t n = spaceBefore(s);
        if (n == 0) break;
        s.remove_suffix(n);
    }
    return s;
}

std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    for (;;) {
        const std::string_view w = nextWord(s);
        if (w.empty()) return out;
        out.push_back(w);
    }
}

std::string_view nextWord(std::string_view& s) {
    size_t i = 0;
    size_t n;
    while (i < s.size()) {
        if (s[i] == ' ') {
            i++;
            continue;
        }
        if ((n = spaceAt(s, i)) == 0) break;
        i += n;
    }
    const size_t start = i;
    while (i < s.size() && (plainAscii(static_cast<unsigned char>(s[i])) || spaceAt(s, i) == 0)) {
        i++;
    }
    const std::string_view word = s.substr(start, i - start);
    // s is left at the white space after the word; if only white space remained, the word is empty
    // and s is emptied.
    s.remove_prefix(i);
    return word;
}

std::vector<std::string_view> splitLines(std::string_view s) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (;;) {
        const size_t nl = s.find('\n', start);
        if (nl == std::string_view::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        out.push_back(s.substr(start, nl - start));
        start = nl + 1;
    }
}

std::vector<std::string_view> outputLines(std::string_view output) {
    std::vector<std::string_view> out;
    for (const auto line : splitLines(trim(output))) {
        if (!line.empty()) out.push_back(line);
    }
    return out;
}

Parse parseUint(std::string_view s, uint64_t& value) {
    value = 0;
    if (s.empty()) return Parse::invalid;
    uint64_t v = 0;
    bool overflow = false;
    for (char ch : s) {
        if (ch < '0' || ch > '9') {
            value = 0;
            return Parse::invalid;
        }
        const auto d = static_cast<uint64_t>(ch - '0');
        // Tests whether v*10+d would exceed the maximum without computing it; after overflow the
        // loop keeps going so a later non-digit still makes the result invalid rather than
        // overflow.
        if (!overflow && v > (std::numeric_limits<uint64_t>::max() - d) / 10) overflow = true;
        if (!overflow) v = v * 10 + d;
    }
    if (overflow) {
        value = std::numeric_limits<uint64_t>::max();
        return Parse::overflow;
    }
    value = v;
    return Parse::ok;
}

bool parseInt(std::string_view s, int64_t& value) {
    value = 0;
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    uint64_t magnitude;
    if (parseUint(s, magnitude) != Parse::ok) return false;
    // A negative number may reach 2^63, the magnitude of INT64_MIN; negating in unsigned
    // arithmetic then converts to it without signed overflow.
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    if (magnitude > limit) return false;
    value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

bool parseFloat(std::string_view s, double& value) {
    value = 0;
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
    size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') i++, digits++;
    if (i < s.size() && s[i] == '.') {
        i++;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') i++, digits++;
    }
    // Digits count on both sides of the point, so ".5" and "5." pass while "." and "-" fail.
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        i++;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
        size_t expDigits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') i++, expDigits++;
        if (expDigits == 0) return false;
    }
    if (i != s.size()) return false;
    // The syntax is checked; strtod (C locale) does the correctly rounded conversion.
    const std::string text(s);
    errno = 0;
    const double d = std::strtod(text.c_str(), nullptr);
    // An exponent such as 1e999 converts to infinity and is rejected here.
    if (!std::isfinite(d)) return false;
    value = d;
    return true;
}

uint64_t parseCounter(std::string_view s) {
    uint64_t v;
    // parseUint sets v on every path, so invalid text yields 0 and overflow yields the largest
    // value.
    parseUint(s, v);
    return v;
}

}  // namespace hm::host
