// The JSON writer's strings and numbers. A string, whatever the bytes, is
// one valid JSON string of valid UTF-8 with no raw control byte, no raw HTML
// character and no raw line or paragraph separator. A number (the first
// eight bytes taken as a double) reads back as the same double and has no
// more significant digits than the shortest round-trip form.

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "json/json.h"

namespace {
bool validUtf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : c < 0xC2 ? 0 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF5 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; k++) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        // No overlong forms, no UTF-16 surrogates, nothing above U+10FFFF.
        const auto c1 = n > 1 ? static_cast<unsigned char>(s[i + 1]) : 0;
        if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) ||
            (c == 0xF4 && c1 > 0x8F)) {
            return false;
        }
        i += n;
    }
    return true;
}
// Significant digits of a number text: leading and trailing zeros of the
// digit string (before any exponent) do not count.
size_t significantDigits(std::string_view text) {
    const size_t e = text.find_first_of("eE");
    std::string digits;
    for (char c : text.substr(0, e)) {
        if (c >= '0' && c <= '9') digits += c;
    }
    const size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) return 1;
    const size_t last = digits.find_last_not_of('0');
    return last - first + 1;
}

void checkFloat(const uint8_t* data) {
    double d;
    std::memcpy(&d, data, sizeof d);
    std::string out;
    const bool ok = hm::json::appendFloat(out, d);
    if (ok != std::isfinite(d)) __builtin_trap();
    if (!ok) return;
    const double back = std::strtod(out.c_str(), nullptr);
    if (std::memcmp(&back, &d, sizeof d) != 0 && !(back == 0 && d == 0)) __builtin_trap();
    char shortest[64];
    const auto r =
        std::to_chars(shortest, shortest + sizeof shortest, d, std::chars_format::scientific);
    if (significantDigits(out) > significantDigits(std::string_view(shortest, r.ptr - shortest))) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= sizeof(double)) checkFloat(data);
    const std::string in(reinterpret_cast<const char*>(data), size);
    std::string out;
    hm::json::appendString(out, in);
    if (out.size() < 2 || out.front() != '"' || out.back() != '"') __builtin_trap();
    if (!validUtf8(out)) __builtin_trap();
    bool escaped = false;
    for (size_t i = 1; i + 1 < out.size(); i++) {
        const auto c = static_cast<unsigned char>(out[i]);
        if (c < 0x20 || c == '<' || c == '>' || c == '&') __builtin_trap();
        if (escaped) {
            if (std::string("\"\\bfnrtu").find(static_cast<char>(c)) == std::string::npos) {
                __builtin_trap();
            }
            escaped = false;
        } else if (c == '\\') {
            escaped = true;
        } else if (c == '"') {
            __builtin_trap();  // an unescaped quote inside
        }
    }
    if (escaped) __builtin_trap();
    if (out.find("\xe2\x80\xa8") != std::string::npos ||
        out.find("\xe2\x80\xa9") != std::string::npos) {
        __builtin_trap();
    }
    // Text without anything to escape passes through unchanged.
    if (validUtf8(in) && in.find_first_of(std::string("\"\\<>&\x7f", 6)) == std::string::npos) {
        bool plain = true;
        for (unsigned char c : in) plain = plain && c >= 0x20;
        if (plain && in.find("\xe2\x80\xa8") == std::string::npos &&
            in.find("\xe2\x80\xa9") == std::string::npos && out != "\"" + in + "\"") {
            __builtin_trap();
        }
    }
    return 0;
}
