/*
 * Parses the Prometheus text exposition format into families of series, following the Go client
 * parser's acceptance rules and error messages. The file also provides Go-style integer and float
 * parsers. Parser walks the text once: line() hands each line to comment() for HELP and TYPE or to
 * sample(), and family() maps every name to a family, attaching _sum, _count and _bucket names to
 * an earlier summary or histogram. Samples of summaries and histograms merge into one series per
 * label set, leaving out quantile or le, while every other sample adds a series of its own. The
 * first error ends parsing and becomes the only result, and families left without samples are
 * dropped.
 */
#include "metrics/text_format.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>

namespace hm::metrics {
namespace {

// Only a is lowercased, so b must already be lowercase, as the literals "inf", "infinity" and
// "nan" passed to it are.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        if (x != b[i]) return false;
    }
    return true;
}

// Metric names may contain ':', label names may not (labelStart).
bool nameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}
bool nameRest(char c) {
    return nameStart(c) || (c >= '0' && c <= '9');
}
bool labelStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool labelRest(char c) {
    return labelStart(c) || (c >= '0' && c <= '9');
}
bool blank(char c) {
    return c == ' ' || c == '\t';
}

// The lead byte fixes the count of continuation bytes, each of which must be 10xxxxxx and adds six
// bits to the code point. C3 A9 gives 0xE9, valid; C0 80 gives 0, which is below 0x80 and so
// rejected as overlong.
bool validUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t n = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            i++;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3, cp = c & 0x07;
        } else {
            return false;
        }
        for (size_t k = 1; k <= n; k++) {
            // A sequence cut off by the end of the text is invalid.
            if (i + k >= s.size()) return false;
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Overlong forms, surrogates and values past Unicode are invalid.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
            return false;
        }
        // Steps past the lead byte and its n continuation bytes.
        i += n + 1;
    }
    return true;
}

// Go's %q of a byte or a text, enough for the parser's messages: printable
// ASCII as it is, the usual escapes, \xNN for other bytes.
std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c >= 0x20 && c < 0x7F) {
                    out += ch;
                } else if (c >= 0x80) {
                    out += ch;  // part of a UTF-8 sequence: Go prints the rune
                } else {
                    static const char kHex[] = "0123456789abcdef";
                    out += "\\x";
                    out += kHex[c >> 4];
                    out += kHex[c & 15];
                }
        }
    }
    return out + "\"";
}

std::string quotedByte(char c) {
    // Go's %q of a byte is a rune literal: '=' or '\n'.
    switch (c) {
        case '\n': return "'\\n'";
        case '\t': return "'\\t'";
        case '\'': return "'\\''";
        case '\\': return "'\\\\'";
        default: break;
    }
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F) return std::string("'") + c + "'";
    static const char kHex[] = "0123456789abcdef";
    return std::string("'\\x") + kHex[u >> 4] + kHex[u & 15] + "'";
}

// The clients' float rule: no p, P or _ (no hexadecimal mantissa, no digit
// separators), then Go's ParseFloat.
std::optional<double> formatFloat(std::string_view s) {
    if (s.find_first_of("pP_") != std::string_view::npos) return std::nullopt;
    return parseGoFloat(s);
}

// Per-family state is held in parallel vectors (families_, typed_, groups_) at the index byName_
// gives. current_ points into families_, so family() reselects after each push_back, which may
// move the vector.
class Parser {
  public:
    explicit Parser(std::string_view text) : text_(text) {}

    ParsedText run() {
        // The loop stops when line() returns false, either at a clean end of text or on an error.
        // Every line must therefore end in a newline: "a 1" fails with an unexpected end, while "a
        // 1\n" parses.
        while (!failed_ && pos_ <= text_.size()) {
            if (!line()) break;
        }
        ParsedText out;
        if (failed_) {
            out.error = error_;
            return out;
        }
        // A family made only by a HELP or TYPE line, with no sample, is left out.
        for (auto& f : families_) {
            if (!f.metrics.empty()) out.families.push_back(std::move(f));
        }
        return out;
    }

  private:
    // One line from its start; false at the end of the text or on an error.
    bool line() {
        // Counted on each call, so error messages number lines from 1, blank ones included.
        lineCount_++;
        skipBlanks();
        if (atEnd()) return false;  // the one place the end is expected
        if (cur() == '#') {
            pos_++;
            return comment();
        }
        if (cur() == '\n') {
            pos_++;
            return true;
        }
        return sample();
    }

    bool comment() {
        skipBlanks();
        if (atEnd()) return unexpectedEnd();
        if (cur() == '\n') {
            pos_++;
            return true;
        }
        // The keyword is the first word after '#'; a comment holding only a keyword ends there, so
        // "# HELP\n" is accepted and has no effect.
        const std::string_view keyword = untilWhitespace();
        if (atEnd()) return unexpectedEnd();
        if (cur() == '\n') {
            pos_++;
            return true;
        }
        // Any other comment is skipped to its newline; one ending the text without a newline
        // fails.
        if (keyword != "HELP" && keyword != "TYPE") {
            while (!atEnd() && cur() != '\n') pos_++;
            if (atEnd()) return unexpectedEnd();
            pos_++;
            return true;
        }
        skipBlanks();
        if (atEnd()) return unexpectedEnd();
        const std::string_view name = metricName();
        if (atEnd()) return unexpectedEnd();
        if (cur() == '\n') {
            pos_++;
            return true;
        }
        // Reached when something other than a name follows the keyword, as in "# TYPE 1abc
        // counter".
        if (name.empty()) return fail("invalid metric name in comment");
        // HELP and TYPE create the family if it is new, so that samples seen later find its help
        // and type.
        family(name);
        skipBlanks();
        if (atEnd()) return unexpectedEnd();
        if (cur() == '\n') {
            pos_++;
            return true;
        }
        if (keyword == "HELP") {
            if (current_->help) return fail("second HELP line for metric name " + quoted(current_->name));
            std::string help;
            if (!untilNewline(true, help)) return false;
            current_->help = std::move(help);
            return true;
        }
        // typed_ is set by a TYPE line and by every sample, so a TYPE line is refused both when
        // repeated and when it comes after the family's samples.
        if (typed_[currentIndex_]) {
            return fail("second TYPE line for metric name " + quoted(current_->name) +
                        ", or TYPE reported after samples");
        }
        std::string type;
        if (!untilNewline(false, type)) return false;
        std::string upper;
        // Only ASCII letters are uppercased, so "counter" and "Counter" both give COUNTER.
        for (const char c : type) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
        using prometheus::MetricType;
        if (upper == "COUNTER") {
            current_->type = MetricType::Counter;
        } else if (upper == "GAUGE") {
            current_->type = MetricType::Gauge;
        } else if (upper == "SUMMARY") {
            current_->type = MetricType::Summary;
        } else if (upper == "UNTYPED") {
            current_->type = MetricType::Untyped;
        } else if (upper == "HISTOGRAM") {
            current_->type = MetricType::Histogram;
        } else {
            return fail("unknown metric type " + quoted(type));
        }
        typed_[currentIndex_] = true;
        return true;
    }

    bool sample() {
        const std::string_view name = metricName();
        if (name.empty()) return fail("invalid metric name");
        if (atEnd()) return unexpectedEnd();
        family(name);
        typed_[currentIndex_] = true;  // samples fix the type: untyped unless given
        // Summaries and histograms carry quantile or le as a point of one series rather than as a
        // label; for other types special stays empty and matches no label.
        const bool grouped = current_->type == prometheus::MetricType::Summary ||
                             current_->type == prometheus::MetricType::Histogram;
        const std::string_view special =
            current_->type == prometheus::MetricType::Summary     ? "quantile"
            : current_->type == prometheus::MetricType::Histogram ? "le"
                                                                  : "";
        if (blank(cur())) {
            skipBlanks();
            if (atEnd()) return unexpectedEnd();
        }
        TextLabels labels;
        std::map<std::string, std::string> signature;  // grouped families: the label set
        // Stays NaN when no quantile or le label appears, and such a sample then adds no point
        // (see the !isnan test).
        double point = std::nan("");
        if (cur() == '{') {
            pos_++;
            for (;;) {
                skipBlanks();
                if (atEnd()) return unexpectedEnd();
                if (cur() == '}') {
                    pos_++;
                    skipBlanks();
                    if (atEnd()) return unexpectedEnd();
                    break;
                }
                const size_t start = pos_;
                if (labelStart(cur())) {
                    while (!atEnd() && labelRest(cur())) pos_++;
                }
                const std::string label(text_.substr(start, pos_ - start));
                if (atEnd()) return unexpectedEnd();
                if (label.empty()) {
                    return fail("invalid label name for metric " + quoted(current_->name));
                }
                if (label == "__name__") return fail("label name \"__name__\" is reserved");
                const bool isSpecial = grouped && label == special;
                if (blank(cur())) {
                    skipBlanks();
                    if (atEnd()) return unexpectedEnd();
                }
                if (cur() != '=') {
                    return fail("expected '=' after label name, found " + quotedByte(cur()));
                }
                // A repeated quantile or le is not checked for duplicates; the last one's value
                // becomes the point.
                if (!isSpecial) {
                    for (const auto& l : labels) {
                        if (l.first == label) {
                            return fail("duplicate label names for metric " +
                                        quoted(current_->name));
                        }
                    }
                }
                pos_++;
                skipBlanks();
                if (atEnd()) return unexpectedEnd();
                if (cur() != '"') {
                    return fail("expected '\"' at start of label value, found " +
                                quotedByte(cur()));
                }
                pos_++;
                std::string value;
                if (!labelValue(value)) return false;
                // Checked after unescaping, on the bytes that are kept.
                if (!validUtf8(value)) return fail("invalid label value " + quoted(value));
                if (isSpecial) {
                    const auto v = formatFloat(value);
                    if (!v) {
                        return fail("expected float as value for '" + std::string(special) +
                                    "' label, got " + quoted(value));
                    }
                    point = *v;
                } else {
                    // A std::map ignores label order, so {a="1",b="2"} and {b="2",a="1"} land in
                    // the same series.
                    if (grouped) signature[label] = value;
                    labels.emplace_back(label, std::move(value));
                }
                skipBlanks();
                if (atEnd()) return unexpectedEnd();
                if (cur() == ',') {
                    pos_++;
                    continue;
                }
                if (cur() == '}') {
                    pos_++;
                    skipBlanks();
                    if (atEnd()) return unexpectedEnd();
                    break;
                }
                // Reached when a value is followed by anything other than ',' or '}'.
                return fail("unexpected end of label value " + quoted(labels.empty() ? "" : labels.back().second));
            }
        }
        // The series this sample belongs to.
        TextMetric* metric;
        // x_bucket{le="1"}, x_bucket{le="2"} and x_sum with no other labels all share the empty
        // signature and so fill one series; its labels come from the first sample that created it.
        if (grouped) {
            auto& bySignature = groups_[currentIndex_];
            const auto it = bySignature.find(signature);
            if (it != bySignature.end()) {
                metric = &current_->metrics[it->second];
            } else {
                bySignature.emplace(std::move(signature), current_->metrics.size());
                metric = &current_->metrics.emplace_back();
                metric->labels = std::move(labels);
            }
        } else {
            metric = &current_->metrics.emplace_back();
            metric->labels = std::move(labels);
        }
        const std::string_view token = untilWhitespace();
        if (atEnd()) return unexpectedEnd();
        const auto value = formatFloat(token);
        if (!value) return fail("expected float as value, got " + quoted(token));
        // role_ comes from family(): _count sets count, _sum sets sum, and _bucket or the family's
        // own name adds a (point, value) pair when a point was given.
        if (!grouped) {
            metric->value = *value;
        } else if (role_ == Role::count) {
            // Clamped into range: NaN and values of 0 or less give 0, values at or above the
            // largest uint64 give that maximum, and the rest are truncated, so 3.7 gives 3.
            metric->count = toCount(*value);
        } else if (role_ == Role::sum) {
            metric->sum = *value;
        } else if (!std::isnan(point)) {
            metric->points.emplace_back(point, *value);
        }
        // untilWhitespace stopped at a blank or a newline; a newline ends the sample, and a blank
        // means a timestamp follows.
        if (cur() == '\n') {
            pos_++;
            return true;
        }
        // A timestamp follows.
        skipBlanks();
        if (atEnd()) return unexpectedEnd();
        const std::string_view stamp = untilWhitespace();
        if (atEnd()) return unexpectedEnd();
        // Only the presence of a timestamp is kept; its value is checked and then discarded.
        if (!integer(stamp)) return fail("expected integer as timestamp, got " + quoted(stamp));
        metric->hasTimestamp = true;
        std::string rest;
        if (!untilNewline(false, rest)) return false;
        // rest keeps blanks too, so even a trailing space after the timestamp fails.
        if (!rest.empty()) return fail("spurious string after timestamp: " + quoted(rest));
        return true;
    }

    // Go's ParseInt(s, 10, 64): an optional sign, decimal digits, in range.
    static bool integer(std::string_view s) {
        // The negative side allows one more: "-9223372036854775808" passes, while
        // "9223372036854775808" does not. A second sign fails because from_chars into an unsigned
        // value takes none.
        bool negative = false;
        if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
            negative = s[0] == '-';
            s.remove_prefix(1);
        }
        uint64_t v = 0;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return false;
        return v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
    }

    static uint64_t toCount(double v) {
        // Written as !(v > 0) so that NaN also gives 0.
        if (!(v > 0)) return 0;
        if (v >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
        return static_cast<uint64_t>(v);
    }

    // The family a name belongs to, as the clients' parser finds it: the
    // name itself, or the summary or histogram whose _sum, _count (or
    // _bucket) it is; a new untyped family otherwise.
    void family(std::string_view name) {
        // The exact name is tried first, so a family really named x_sum wins over summary x's sum.
        role_ = Role::plain;
        if (const auto it = byName_.find(std::string(name)); it != byName_.end()) {
            select(it->second);
            return;
        }
        // The name must be longer than the suffix, so "_sum" by itself yields no base; an empty
        // base means no suffix matched.
        const auto strip = [&](std::initializer_list<std::string_view> suffixes) {
            for (const auto s : suffixes) {
                if (name.size() > s.size() && name.ends_with(s)) {
                    return std::pair{name.substr(0, name.size() - s.size()), s};
                }
            }
            return std::pair{std::string_view(), std::string_view()};
        };
        // Summaries take only _count and _sum; a summary's x_bucket therefore falls through and
        // becomes a family of its own.
        if (const auto [base, suffix] = strip({"_count", "_sum"}); !base.empty()) {
            const auto it = byName_.find(std::string(base));
            if (it != byName_.end() &&
                families_[it->second].type == prometheus::MetricType::Summary) {
                select(it->second);
                role_ = suffix == "_count" ? Role::count : Role::sum;
                return;
            }
        }
        if (const auto [base, suffix] = strip({"_count", "_sum", "_bucket"}); !base.empty()) {
            const auto it = byName_.find(std::string(base));
            if (it != byName_.end() &&
                families_[it->second].type == prometheus::MetricType::Histogram) {
                select(it->second);
                role_ = suffix == "_count" ? Role::count : suffix == "_sum" ? Role::sum : Role::bucket;
                return;
            }
        }
        // A new family is untyped and registered under the full name, so an x_sum seen before "#
        // TYPE x summary" stays a separate family.
        byName_.emplace(std::string(name), families_.size());
        families_.push_back({std::string(name), std::nullopt, prometheus::MetricType::Untyped, {}});
        typed_.push_back(false);
        groups_.emplace_back();
        select(families_.size() - 1);
    }

    void select(size_t index) {
        currentIndex_ = index;
        current_ = &families_[index];
    }

    // Returns an empty view when the first character cannot start a name; callers treat that as an
    // invalid name.
    std::string_view metricName() {
        const size_t start = pos_;
        if (!atEnd() && nameStart(cur())) {
            while (!atEnd() && nameRest(cur())) pos_++;
        }
        return text_.substr(start, pos_ - start);
    }

    std::string_view untilWhitespace() {
        const size_t start = pos_;
        while (!atEnd() && !blank(cur()) && cur() != '\n') pos_++;
        return text_.substr(start, pos_ - start);
    }

    // The rest of the line (consumed with its newline); with escapes, the
    // HELP text's \\ and \n.
    bool untilNewline(bool escapes, std::string& out) {
        bool escaped = false;
        while (!atEnd()) {
            const char c = cur();
            if (escapes && escaped) {
                if (c == '\\') {
                    out += '\\';
                } else if (c == 'n') {
                    out += '\n';
                } else {
                    return fail(std::string("invalid escape sequence '\\") + c + "'");
                }
                escaped = false;
            } else if (c == '\n') {
                pos_++;
                return true;
            } else if (c == '\\' && escapes) {
                escaped = true;
            } else {
                out += c;
            }
            pos_++;
        }
        return unexpectedEnd();
    }

    // A label value after its opening quote, through its closing quote.
    bool labelValue(std::string& out) {
        bool escaped = false;
        while (!atEnd()) {
            const char c = cur();
            pos_++;
            if (escaped) {
                if (c == '"' || c == '\\') {
                    out += c;
                } else if (c == 'n') {
                    out += '\n';
                } else {
                    return fail(std::string("invalid escape sequence '\\") + c + "'");
                }
                escaped = false;
                continue;
            }
            if (c == '"') return true;
            if (c == '\n') return fail("label value " + quoted(out) + " contains unescaped new-line");
            if (c == '\\') {
                escaped = true;
            } else {
                out += c;
            }
        }
        return unexpectedEnd();
    }

    void skipBlanks() {
        while (!atEnd() && blank(cur())) pos_++;
    }
    bool atEnd() const { return pos_ >= text_.size(); }
    char cur() const { return text_[pos_]; }
    bool unexpectedEnd() { return fail("unexpected end of input stream"); }
    // Only the first error is kept, with the line it occurred on; it always returns false, so
    // callers can return its result directly.
    bool fail(const std::string& why) {
        if (!failed_) {
            failed_ = true;
            error_ = "text format parsing error in line " + std::to_string(lineCount_) + ": " + why;
        }
        return false;
    }

    enum class Role { plain, count, sum, bucket };

    std::string_view text_;
    size_t pos_ = 0;
    int lineCount_ = 0;
    bool failed_ = false;
    std::string error_;
    std::vector<TextFamily> families_;
    std::vector<bool> typed_;  // a TYPE line or a sample was seen
    // For each family, a map from label set to the index of its series in metrics; used for
    // grouped families only.
    std::vector<std::map<std::map<std::string, std::string>, size_t>> groups_;
    std::unordered_map<std::string, size_t> byName_;
    TextFamily* current_ = nullptr;
    size_t currentIndex_ = 0;
    Role role_ = Role::plain;
};

// The magnitude of an unsigned text in Go's base-0 forms, up to limit.
std::optional<uint64_t> goMagnitude(std::string_view s, uint64_t limit) {
    unsigned base = 10;
    if (s.size() >= 2 && s[0] == '0') {
        // OR-ing 0x20 lowercases a letter, so 0X, 0B and 0O work too.
        const char p = static_cast<char>(s[1] | 0x20);
        if (p == 'x' || p == 'b' || p == 'o') {
            base = p == 'x' ? 16 : p == 'b' ? 2 : 8;
            s.remove_prefix(2);
        } else {
            base = 8;
            s.remove_prefix(1);
        }
    }
    // A prefix with no digits after it, as in "0x", fails.
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (const char c : s) {
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
            digit = static_cast<unsigned>((c | 0x20) - 'a' + 10);
        } else {
            return std::nullopt;
        }
        if (digit >= base || v > (limit - digit) / base) return std::nullopt;
        v = v * base + digit;
    }
    return v;
}

}  // namespace

std::optional<int64_t> parseGoInt(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    // Up to 2^63 for the negative end of the range.
    constexpr uint64_t limit = uint64_t{1} << 63;
    // Allowing 2^63 for a negative magnitude lets the 0 - v below wrap, as unsigned, to the
    // smallest int64.
    const auto v = goMagnitude(s, negative ? limit : limit - 1);
    if (!v) return std::nullopt;
    return negative ? static_cast<int64_t>(0 - *v) : static_cast<int64_t>(*v);
}

std::optional<uint64_t> parseGoUint(std::string_view s) {
    // No sign is taken: '+' is not a digit, so "+1" fails.
    return goMagnitude(s, UINT64_MAX);
}

std::optional<double> parseGoFloat(std::string_view s) {
    // Handles an optional sign, inf or infinity in any case, and an unsigned nan only ("-nan"
    // fails the digit scan); otherwise only plain decimal is accepted, so hex forms such as
    // "0x1p3" fail.
    if (s.empty()) return std::nullopt;
    bool negative = false;
    std::string_view body = s;
    if (body[0] == '+' || body[0] == '-') {
        negative = body[0] == '-';
        body.remove_prefix(1);
        if (iequals(body, "inf") || iequals(body, "infinity")) {
            return negative ? -HUGE_VAL : HUGE_VAL;
        }
    } else {
        if (iequals(body, "inf") || iequals(body, "infinity")) return HUGE_VAL;
        if (iequals(body, "nan")) return std::nan("");
    }
    if (body.empty()) return std::nullopt;
    // Decimal: digits, an optional fraction, an optional exponent; at
    // least one digit before the exponent.
    size_t i = 0, digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') i++, digits++;
    if (i < body.size() && body[i] == '.') {
        i++;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') i++, digits++;
    }
    // ".5" and "5." pass, while "." and "e5" do not.
    if (digits == 0) return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        i++;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) i++;
        const size_t start = i;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') i++;
        if (i == start) return std::nullopt;
    }
    if (i != body.size()) return std::nullopt;
    double v = 0;
    // from_chars gets the already validated body without its sign.
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
    if (end != body.data() + body.size()) return std::nullopt;
    // "1e400" fails, while "1e-400" gives 0; tiny is decided by the sign after the last e.
    if (ec == std::errc::result_out_of_range) {
        // Too large is an error, as in Go; too small rounds to zero.
        bool tiny = false;
        for (size_t k = 0; k < body.size(); k++) {
            if (body[k] == 'e' || body[k] == 'E') tiny = k + 1 < body.size() && body[k + 1] == '-';
        }
        if (!tiny) return std::nullopt;
        v = 0;
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    // The sign is applied last, so "-0" gives negative zero.
    return negative ? -v : v;
}

ParsedText parseTextFormat(std::string_view text) {
    // Each call builds a fresh Parser, so calls share no state.
    return Parser(text).run();
}

}  // namespace hm::metrics
