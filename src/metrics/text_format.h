#pragma once
// The Prometheus text format (0.0.4) read back: what a textfile in the
// node exporter's textfile directory holds. The rules are those of the
// Prometheus clients' own parser, so a file is accepted or refused, with
// the same line number and reason, exactly as the node exporter does.

#include <prometheus/metric_type.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hm::metrics {

using TextLabels = std::vector<std::pair<std::string, std::string>>;

// One series; of a histogram or summary, the samples of one label set
// gathered (its "le" or "quantile" labels become points).
struct TextMetric {
    TextLabels labels;  // as first written, without "le" or "quantile"
    double value = 0;   // counter, gauge, untyped
    uint64_t count = 0;  // histogram, summary
    double sum = 0;
    std::vector<std::pair<double, double>> points;  // (le or quantile, value)
    bool hasTimestamp = false;
};

struct TextFamily {
    std::string name;
    std::optional<std::string> help;  // unescaped
    prometheus::MetricType type = prometheus::MetricType::Untyped;
    std::vector<TextMetric> metrics;
};

struct ParsedText {
    std::vector<TextFamily> families;  // in the order first seen
    // "text format parsing error in line N: ..." when the text is refused.
    std::string error;
};

ParsedText parseTextFormat(std::string_view text);

// Go's strconv.ParseFloat on a whole text, as the format's values are read:
// decimal and hexadecimal (with a p exponent) forms, Inf, Infinity and NaN
// in any case, with an optional sign. nullopt when it is not one.
std::optional<double> parseGoFloat(std::string_view s);

// Go's strconv.ParseInt(s, 0, 64), as sysfs values are read by the node
// exporter: an optional sign, then 0x (hexadecimal), 0b (binary), 0o or a
// leading 0 (octal), else decimal digits; nullopt when it is not one or
// leaves 64 bits. (Go's digit-separating underscores are not taken: the
// kernel writes none.)
std::optional<int64_t> parseGoInt(std::string_view s);
// Go's strconv.ParseUint(s, 0, 64): the same forms without a sign.
std::optional<uint64_t> parseGoUint(std::string_view s);

}  // namespace hm::metrics
