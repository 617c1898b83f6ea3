/*
 * Turns a Value tree into JSON text appended to the caller's string. Encoder visits the variant
 * and hands each alternative to its own overload, recursing into arrays, maps and records; strings
 * go through appendString (which uses utf8Length to decide which bytes pass), doubles through
 * appendFloat and times through appendTime. Every piece appends to the same out and error strings
 * by reference. The first failure stops the recursion at once, leaving out partial and error
 * holding the reason.
 */
#include "json/json.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace hm::json {
namespace {

const char kHex[] = "0123456789abcdef";


// Decides which Empty::omit members a Record drops: null, false, any numeric zero, and an empty
// string, array or map count as empty.
bool isEmpty(const Value& v) {
    return std::visit(
        [](const auto& x) -> bool {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>) {
                return true;
            } else if constexpr (std::is_same_v<T, bool>) {
                return !x;
            } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>) {
                return x == 0;
            } else if constexpr (std::is_same_v<T, double>) {
                return x == 0;  // negative zero too
            } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, Array> ||
                                 std::is_same_v<T, Object>) {
                return x.empty();
            } else {
                return false;  // records and times are never empty
            }
        },
        v.v);
}

// Collects the digits backwards in buf and then copies them reversed, left-padding with zeros to
// at least width digits: v=7, width 2 gives "07"; v=12345, width 4 gives "12345" unpadded.
void appendDigits(std::string& out, uint64_t v, int width) {
    char buf[24];
    int n = 0;
    do {
        buf[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0 || n < width);
    while (n > 0) out += buf[--n];
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    // Shifts the epoch to 0000-03-01 so that a leap day ends its year; an era is 400 years (146097
    // days), floored for negative z. Trace for z=0: z=719468, era=4, doe=135080, yoe=369, y=1969,
    // doy=306, mp=10, d=1, m=1, and m<=2 makes y 1970: 1970-01-01.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) y++;
}

// Holds references to the caller's out and error. Each overload returns false on the first value
// with no JSON form, without closing any open brackets.
struct Encoder {
    std::string& out;
    std::string& error;

    bool value(const Value& v) {
        return std::visit([this](const auto& x) { return this->one(x); }, v.v);
    }

    bool one(std::nullptr_t) {
        out += "null";
        return true;
    }
    bool one(bool b) {
        out += b ? "true" : "false";
        return true;
    }
    bool one(int64_t i) {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, i);
        out.append(buf, r.ptr);
        return true;
    }
    bool one(uint64_t u) {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, u);
        out.append(buf, r.ptr);
        return true;
    }
    bool one(double d) {
        // appendFloat fails only on non-finite values, so the message names NaN or the sign of the
        // infinity.
        if (appendFloat(out, d)) return true;
        error = "json: unsupported value: ";
        error += std::isnan(d) ? "NaN" : (d > 0 ? "+Inf" : "-Inf");
        return false;
    }
    bool one(const std::string& s) {
        appendString(out, s);
        return true;
    }
    // Fails on a year outside 0..9999, with error set by appendTime.
    bool one(const Time& t) { return appendTime(out, t, error); }
    bool one(const Array& a) {
        out += '[';
        bool first = true;
        for (const auto& item : a) {
            if (!first) out += ',';
            first = false;
            if (!value(item)) return false;
        }
        out += ']';
        return true;
    }
    bool one(const Object& o) {
        // std::map orders keys by char_traits<char>::compare, which compares
        // as unsigned bytes: the UTF-8 byte order.
        out += '{';
        bool first = true;
        for (const auto& [key, item] : o) {
            if (!first) out += ',';
            first = false;
            appendString(out, key);
            out += ':';
            if (!value(item)) return false;
        }
        out += '}';
        return true;
    }
    bool one(const Record& r) {
        out += '{';
        bool first = true;
        for (const auto& m : r.members) {
            // A skipped member leaves first unchanged, so no stray comma appears before the next
            // written member.
            if (m.whenEmpty == Empty::omit && isEmpty(m.value)) continue;
            if (!first) out += ',';
            first = false;
            appendString(out, m.key);
            out += ':';
            if (!value(m.value)) return false;
        }
        out += '}';
        return true;
    }
};

}  // namespace

// Length of the valid UTF-8 sequence starting at s[i], or 0 when the byte
// there does not begin one (overlong forms, surrogates and code points above
// U+10FFFF are invalid).
size_t utf8Length(std::string_view s, size_t i) {
    // Reads the byte as unsigned; the caller keeps i < s.size().
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    const size_t left = s.size() - i;
    if (c < 0x80) return 1;
    // 0x80..0xBF are continuation bytes, and 0xC0/0xC1 could only start overlong two-byte forms.
    if (c < 0xC2) return 0;
    if (c < 0xE0) {
        return (left >= 2 && (b(i + 1) & 0xC0) == 0x80) ? 2 : 0;
    }
    if (c < 0xF0) {
        if (left < 3) return 0;
        const unsigned char c1 = b(i + 1);
        // After E0 the second byte must be at least A0 (rules out overlong forms); after ED at
        // most 9F (rules out the surrogates D800..DFFF).
        const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
        const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
        if (c1 < lo || c1 > hi || (b(i + 2) & 0xC0) != 0x80) return 0;
        return 3;
    }
    if (c < 0xF5) {
        if (left < 4) return 0;
        const unsigned char c1 = b(i + 1);
        // After F0 at least 0x90 (no overlong forms); after F4 at most 0x8F, so nothing above
        // U+10FFFF; lead bytes F5 and up fall through to 0.
        const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
        const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
        if (c1 < lo || c1 > hi || (b(i + 2) & 0xC0) != 0x80 || (b(i + 3) & 0xC0) != 0x80) return 0;
        return 4;
    }
    return 0;
}

void appendString(std::string& out, std::string_view s) {
    out += '"';
    // Runs of bytes that need no escape are copied in one append by flush, from start up to the
    // current index.
    size_t start = 0;  // first byte not yet copied
    size_t i = 0;
    const auto flush = [&](size_t upTo) { out.append(s.data() + start, upTo - start); };
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            const size_t n = utf8Length(s, i);
            if (n == 0) {
                flush(i);
                out += "\\ufffd";
                start = ++i;
                continue;
            }
            // U+2028 and U+2029 end a line in JavaScript source.
            if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
                flush(i);
                out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                start = i + 3;
            }
            i += n;
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
            i++;
            continue;
        }
        flush(i);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 15];
        }
        start = ++i;
    }
    // Copies the unescaped tail after the last escape.
    flush(i);
    out += '"';
}

bool appendFloat(std::string& out, double d) {
    if (!std::isfinite(d)) return false;
    char buf[64];
    const double a = std::fabs(d);
    // Exponent form below 1e-6 or from 1e21 up; zero, including negative zero, takes the fixed
    // branch.
    if (a != 0 && (a < 1e-6 || a >= 1e21)) {
        auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
        // to_chars writes at least two exponent digits (1e-07); the exponent
        // is wanted without leading zeros (1e-7).
        char* e = static_cast<char*>(std::memchr(buf, 'e', static_cast<size_t>(r.ptr - buf)));
        // Scientific to_chars always writes a sign after 'e', so e + 2 is the first exponent
        // digit: "1e-07" becomes "1e-" then "7".
        out.append(buf, e + 2);  // mantissa, 'e', sign
        char* digits = e + 2;
        while (digits + 1 < r.ptr && *digits == '0') digits++;
        out.append(digits, r.ptr);
    } else if (a >= 1e16) {
        // Plain form of a large integer: the shortest round-trip digits
        // padded with zeros (999999999999999900000), as JSON readers and
        // JavaScript print it, not the exact binary value that the fixed
        // form would spell out (999999999999999868928).
        auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
        const char* e =
            static_cast<const char*>(std::memchr(buf, 'e', static_cast<size_t>(r.ptr - buf)));
        int exponent = 0;
        // from_chars does not accept a leading '+', so it is stepped over.
        std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), r.ptr, exponent);
        int digits = 0;
        for (const char* p = buf; p < e; p++) {
            if (*p == '.') continue;
            out += *p;
            // Counts mantissa digits, not the sign: 1e16 prints as "1e+16", giving exponent 16 and
            // 1 digit, so 15 zeros follow the "1".
            if (*p != '-') digits++;
        }
        // From 1e16 the exponent is at least 16 and there are at most 17
        // digits: always a whole number.
        out.append(static_cast<size_t>(exponent - (digits - 1)), '0');
    } else {
        // Shortest fixed text that reads back exactly: 0.1 gives "0.1", 1.5e15 gives
        // "1500000000000000".
        auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
        out.append(buf, r.ptr);
    }
    return true;
}

bool appendTime(std::string& out, const Time& t, std::string& error) {
    // Floor division, so negative seconds land on the previous day: -1 gives days -1 and secsOfDay
    // 86399, i.e. 1969-12-31T23:59:59.
    const int64_t days = t.seconds >= 0 ? t.seconds / 86400 : -((-t.seconds + 86399) / 86400);
    const int64_t secsOfDay = t.seconds - days * 86400;
    int64_t year;
    unsigned month, day;
    civilFromDays(days, year, month, day);
    if (year < 0 || year > 9999) {
        // Frozen words (ARCHITECTURE.md, "Frozen answers"): log readers match them.
        error =
            "json: error calling MarshalJSON for type time.Time: year outside of range [0,9999]";
        return false;
    }
    out += '"';
    appendDigits(out, static_cast<uint64_t>(year), 4);
    out += '-';
    appendDigits(out, month, 2);
    out += '-';
    appendDigits(out, day, 2);
    out += 'T';
    appendDigits(out, static_cast<uint64_t>(secsOfDay / 3600), 2);
    out += ':';
    appendDigits(out, static_cast<uint64_t>(secsOfDay / 60 % 60), 2);
    out += ':';
    appendDigits(out, static_cast<uint64_t>(secsOfDay % 60), 2);
    // Writes the nine-digit fraction with trailing zeros dropped: nanos 500000000 gives ".5"; with
    // zero nanos no point is written.
    if (t.nanos != 0) {
        char frac[10];
        uint32_t n = t.nanos;
        for (int i = 8; i >= 0; i--) {
            frac[i] = static_cast<char>('0' + n % 10);
            n /= 10;
        }
        int len = 9;
        while (frac[len - 1] == '0') len--;
        out += '.';
        out.append(frac, static_cast<size_t>(len));
    }
    out += "Z\"";
    return true;
}

// Appends to out without clearing it.
bool encode(const Value& value, std::string& out, std::string& error) {
    Encoder e{out, error};
    return e.value(value);
}

// Encodes the map directly, without first wrapping it in a Value.
bool encode(const Object& object, std::string& out, std::string& error) {
    Encoder e{out, error};
    return e.one(object);
}

}  // namespace hm::json
