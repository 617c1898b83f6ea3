#pragma once
// Text helpers shared by every collector: white space (ASCII and the Unicode
// White_Space characters in their UTF-8 form), trimming, words, lines, and
// strict decimal number parsing.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hm::host {

// Length of the white-space character starting at s[i], or 0.
size_t spaceAt(std::string_view s, size_t i);

std::string_view trim(std::string_view s);
// The maximal runs of characters that are not white space, in order.
std::vector<std::string_view> words(std::string_view s);
// The first word of s (as words() would give it), with s advanced past it;
// "" when only white space is left.
std::string_view nextWord(std::string_view& s);
// Cuts at every line feed; the empty text gives one empty piece.
std::vector<std::string_view> splitLines(std::string_view s);

// The lines of a tool's answer: the whole output trimmed, cut at every line
// feed, empty lines dropped (lines are not trimmed one by one).
std::vector<std::string_view> outputLines(std::string_view output);

enum class Parse { ok, invalid, overflow };

// Digits only (no sign, no blanks). On overflow value is UINT64_MAX.
Parse parseUint(std::string_view s, uint64_t& value);
// Digits after an optional '+' or '-'.
bool parseInt(std::string_view s, int64_t& value);
// Decimal floating point: optional sign, digits with an optional fraction,
// optional exponent. NaN, the infinities and values beyond the double range
// count as not parsing: none of them has a JSON form.
bool parseFloat(std::string_view s, double& value);

// A counter file's number: 0 when it is not an unsigned decimal, the largest
// 64-bit value when it has too many digits.
uint64_t parseCounter(std::string_view s);

}  // namespace hm::host
