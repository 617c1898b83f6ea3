/*
 * Turns one scrape into Prometheus text. selectCollectors checks the collect[] and exclude[]
 * names. collect runs the chosen collectors in table order against one shared ScrapeFiles, and
 * serialize writes the families out. Each collector fills its own Families, which joins the output
 * only when the collector succeeds. The foreign collector's families are held back and merged last
 * through addForeign, after the per-collector health gauges and the optional process figures, so
 * conflicts with any of those are dropped and counted. The count and the log lines gathered on
 * ScrapeFiles reach the caller through ScrapeNotes.
 */
#include "metrics/exposition.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <chrono>

#include "json/json.h"
#include "metrics/node.h"
#include "metrics/process.h"

namespace hm::metrics {

std::optional<std::vector<std::string>> selectCollectors(const Settings& settings,
                                                         const std::vector<std::string>& collect,
                                                         const std::vector<std::string>& exclude,
                                                         std::string& error) {
    // A linear scan of a vector; the lists are plain query names, so a duplicate in them is
    // harmless here.
    const auto named = [](const std::vector<std::string>& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    // Both lists at once are refused outright, before any name is checked.
    if (!collect.empty() && !exclude.empty()) {
        error = "Combined collect and exclude queries are not allowed.\n";
        return std::nullopt;
    }
    std::vector<std::string> chosen;
    // The exclude path keeps the order of settings.enabled, and an excluded name that is not
    // enabled never matches, so it is ignored: enabled {cpu, meminfo} with exclude {meminfo, foo}
    // gives {cpu}.
    if (collect.empty()) {
        for (const auto& name : settings.enabled) {
            if (!named(exclude, name)) chosen.push_back(name);
        }
        return chosen;
    }
    // The first name that does not run aborts the whole selection. The order of chosen does not
    // decide output order, since collect walks the collector table and only tests membership.
    for (const auto& name : collect) {
        if (!settings.runs(name)) {
            // A name the node exporter knows but this service does not run
            // is a disabled collector; any other one is missing.
            const bool known = std::any_of(knownCollectors().begin(), knownCollectors().end(),
                                           [&](const CollectorName& c) { return c.name == name; });
            // The caller answers with this text, so its wording is kept as the node exporter's.
            error = std::string("Couldn't create filtered metrics handler: couldn't create "
                                "collector: ") +
                    (known ? "disabled collector: " : "missing collector: ") + name;
            return std::nullopt;
        }
        // Repeats are dropped and the first occurrence kept: collect {cpu, cpu, meminfo} gives
        // {cpu, meminfo}.
        if (!named(chosen, name)) chosen.push_back(name);
    }
    return chosen;
}

namespace {

// Compares label lists pair by pair in order, so the same labels listed in a different order count
// as different series.
bool sameLabels(const prometheus::ClientMetric& a, const prometheus::ClientMetric& b) {
    if (a.label.size() != b.label.size()) return false;
    for (size_t i = 0; i < a.label.size(); i++) {
        if (a.label[i].name != b.label[i].name || a.label[i].value != b.label[i].value) {
            return false;
        }
    }
    return true;
}

// Whether a family of this name and type would make the exposition
// ambiguous beside families already in it: a histogram's X_bucket, X_sum
// and X_count, and a summary's X_sum and X_count, are its own samples'
// names (the Prometheus clients refuse such a family when gathering).
bool collides(const std::string& name, prometheus::MetricType type, const Families& families) {
    using prometheus::MetricType;
    // First direction: the new name is an existing family's sample name. For example, "x_bucket"
    // collides with a histogram "x" but not with a summary "x". A name that is only the suffix,
    // such as "_sum", has no base and is skipped.
    for (const std::string_view suffix : {"_count", "_sum", "_bucket"}) {
        if (name.size() <= suffix.size() || !std::string_view(name).ends_with(suffix)) continue;
        const auto* base = families.find(std::string_view(name).substr(0, name.size() - suffix.size()));
        if (base == nullptr) continue;
        if (base->type == MetricType::Histogram) return true;
        if (base->type == MetricType::Summary && suffix != "_bucket") return true;
    }
    // Second direction: a new summary or histogram whose own sample names are already families.
    // For example, a new histogram "y" collides with an existing "y_bucket".
    const auto has = [&](const char* suffix) { return families.find(name + suffix) != nullptr; };
    if (type == MetricType::Summary || type == MetricType::Histogram) {
        if (has("_count") || has("_sum")) return true;
    }
    return type == MetricType::Histogram && has("_bucket");
}

// Families read from the textfile directory join the collectors' own: one
// of the same name must agree in type and HELP and repeat no series, and
// none may take a name another family's samples use, or it is left out
// (counted), so the exposition never holds a name twice.
void addForeign(Families& out, std::vector<prometheus::MetricFamily> foreign, size_t& errors) {
    for (auto& f : foreign) {
        // A name not yet in the output is taken whole unless it collides.
        if (out.find(f.name) == nullptr) {
            if (collides(f.name, f.type, out)) {
                // A dropped family counts one error per series it held.
                errors += f.metric.size();
                continue;
            }
            // family() creates it with f's help and type, and then the series move across in one
            // step.
            auto& into = out.family(f.name, f.help, f.type);
            into.metric = std::move(f.metric);
            continue;
        }
        // For a name already present, family() returns the existing family unchanged, so its type
        // and help are what f is checked against.
        auto& into = out.family(f.name, f.help, f.type);
        // Any disagreement drops the whole incoming family.
        if (into.type != f.type || into.help != f.help) {
            errors += f.metric.size();
            continue;
        }
        // Series are compared by labels only, against everything already in the family. This
        // includes series added earlier in this same loop, so a repeat within f is counted too.
        for (auto& m : f.metric) {
            const bool repeated = std::any_of(into.metric.begin(), into.metric.end(),
                                              [&](const auto& x) { return sameLabels(x, m); });
            if (repeated) {
                errors++;
            } else {
                into.metric.push_back(std::move(m));
            }
        }
    }
}

}  // namespace

std::vector<prometheus::MetricFamily> collect(const host::Host& host, const Settings& settings,
                                              const std::vector<std::string>* only,
                                              ScrapeNotes* notes) {
    // Health gauges go into their own Families, so they land after every collector's families,
    // gathered into two families across all collectors.
    Families out;
    Families health;
    std::vector<prometheus::MetricFamily> foreign;
    // One ScrapeFiles is shared by all collectors, so a source such as /proc/stat is read once per
    // scrape.
    ScrapeFiles files(host, settings);
    // only replaces settings.enabled entirely; it is not checked against it here.
    const std::vector<std::string>& names = only != nullptr ? *only : settings.enabled;
    for (const auto& c : nodeCollectors()) {
        if (std::find(names.begin(), names.end(), c.name) == names.end()) continue;
        // The time covers only the collector's own call.
        const auto start = std::chrono::steady_clock::now();
        Families mine;
        const bool ok = c.collect(files, mine);
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // A source that failed adds nothing: no zero pretends to be data.
        if (ok && c.foreign) {
            // Foreign families wait until the end, so they can be checked against everything else.
            foreign = mine.take();
        } else if (ok) {
            // append merges by name, so two collectors naming the same family share it.
            out.append(mine.take());
        }
        // Duration and success are recorded for every collector that ran, failed or not, as
        // seconds on the steady clock and as 1 or 0.
        health.gauge("node_scrape_collector_duration_seconds",
                     "node_exporter: Duration of a collector scrape.", took,
                     {{"collector", c.name}});
        health.gauge("node_scrape_collector_success",
                     "node_exporter: Whether a collector succeeded.", ok ? 1 : 0,
                     {{"collector", c.name}});
    }
    out.append(health.take());
    if (settings.exporterMetrics) collectProcess(out);
    // This comes last so foreign families are checked against collectors, health and process
    // figures alike; drops add to the same gathering-error count.
    if (!foreign.empty()) addForeign(out, std::move(foreign), files.gatheringErrors);
    // notes is optional; without it the count and the log lines are discarded.
    if (notes != nullptr) {
        notes->gatheringErrors = files.gatheringErrors;
        notes->lines = std::move(files.notes);
    }
    return out.take();
}

namespace {

// A float as the Prometheus clients write it (Go's strconv.FormatFloat(v,
// 'g', -1, 64)): the shortest digits that read back to v, in exponent form
// when the exponent is below -4 or at least 6 (two exponent digits at
// least), NaN, +Inf and -Inf by name.
void appendFloat(std::string& out, double v) {
    // Special values are written by name before to_chars, whose spelling of them differs.
    if (std::isnan(v)) {
        out += "NaN";
        return;
    }
    if (std::isinf(v)) {
        out += v > 0 ? "+Inf" : "-Inf";
        return;
    }
    // Zero keeps its sign, so -0.0 prints as "-0".
    if (v == 0) {
        out += std::signbit(v) ? "-0" : "0";
        return;
    }
    char buf[40];
    // Scientific to_chars without a precision gives the shortest digits that round-trip. For
    // example, 1234.5 becomes "1.2345e+03", read below as digits "12345" with exponent 3.
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
    if (s.front() == '-') {
        out += '-';
        s.remove_prefix(1);
    }
    const size_t e = s.find('e');
    char digits[24];
    size_t nd = 0;
    for (const char c : s.substr(0, e)) {
        if (c != '.') digits[nd++] = c;
    }
    int exp = 0;
    // from_chars accepts no leading '+', so it is skipped; a '-' is left for from_chars to read.
    std::from_chars(s.data() + e + (s[e + 1] == '+' ? 2 : 1), s.data() + s.size(), exp);
    // Exponent form pads to two digits: 1e-05 stays "1e-05", and 1234567 becomes "1.234567e+06".
    if (exp < -4 || exp >= 6) {
        out += digits[0];
        if (nd > 1) {
            out += '.';
            out.append(digits + 1, nd - 1);
        }
        out += exp < 0 ? "e-" : "e+";
        const int mag = exp < 0 ? -exp : exp;
        if (mag < 10) out += '0';
        out += std::to_string(mag);
        return;
    }
    // Plain form. Example: 1234.5 has dp 4 and nd 5, which gives "1234.5".
    const int dp = exp + 1;  // digits before the point
    // A value below one: 0.00012 has exponent -4 and dp -3, which gives "0." + "000" + "12".
    if (dp <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-dp), '0');
        out.append(digits, nd);
    } else if (static_cast<size_t>(dp) >= nd) {
        out.append(digits, nd);
        out.append(static_cast<size_t>(dp) - nd, '0');
    } else {
        out.append(digits, static_cast<size_t>(dp));
        out += '.';
        out.append(digits + dp, nd - static_cast<size_t>(dp));
    }
}

// A label value or HELP text escaped; bytes that are no UTF-8 (a device
// name or firmware string the kernel passes on as it got it) become one
// U+FFFD per run, as Go's strings.ToValidUTF8 writes them, so the
// exposition always parses.
void appendEscaped(std::string& out, std::string_view s, bool quotes) {
    // Set while the last thing written was a replacement for a bad byte, so a run of bad bytes
    // yields one U+FFFD.
    bool invalid = false;
    for (size_t i = 0; i < s.size();) {
        // A run of characters that stand as they are, appended at once.
        size_t j = i;
        while (j < s.size()) {
            const char c = s[j];
            // Quotes are escaped only when quotes is set; serialize leaves them bare in HELP text.
            if (c == '\\' || c == '\n' || (c == '"' && quotes) || static_cast<unsigned char>(c) >= 0x80) {
                break;
            }
            j++;
        }
        if (j > i) {
            out.append(s.data() + i, j - i);
            invalid = false;
            i = j;
            continue;
        }
        const char c = s[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
            // A length of 0 is treated as a byte that starts no valid character; any other length
            // copies that many bytes whole.
            const size_t n = json::utf8Length(s, i);
            if (n == 0) {
                // Two bad bytes in a row give one replacement; bad, 'a', bad gives two.
                if (!invalid) out += "\xEF\xBF\xBD";
                invalid = true;
                i++;
                continue;
            }
            out.append(s, i, n);
            invalid = false;
            i += n;
            continue;
        }
        // An escape ends a bad run just as ordinary text does.
        invalid = false;
        i++;
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += "\\\"";
        }
    }
}

// name{labels,extra="value"} value
void appendSample(std::string& out, const std::string& name, std::string_view suffix,
                  const prometheus::ClientMetric& m, const char* extra, double extraValue,
                  double value) {
    out += name;
    out += suffix;
    // Braces appear only when there is a label or an extra one; a bare series is "name value".
    if (!m.label.empty() || extra != nullptr) {
        out += '{';
        bool first = true;
        for (const auto& l : m.label) {
            if (!first) out += ',';
            first = false;
            out += l.name;
            out += "=\"";
            appendEscaped(out, l.value, true);
            out += '"';
        }
        if (extra != nullptr) {
            if (!first) out += ',';
            out += extra;
            out += "=\"";
            // The extra label's value goes through the float formatting, so a bucket bound prints
            // as le="0.5" or le="+Inf".
            appendFloat(out, extraValue);
            out += '"';
        }
        out += '}';
    }
    out += ' ';
    appendFloat(out, value);
    out += '\n';
}

}  // namespace

std::string serialize(const std::vector<prometheus::MetricFamily>& families) {
    using prometheus::MetricType;
    std::string out;
    size_t series = 0;
    for (const auto& f : families) series += f.metric.size();
    // A rough guess of 64 bytes per series, to avoid most regrowth.
    out.reserve(series * 64);
    for (const auto& f : families) {
        // A family with no series is left out entirely, HELP and TYPE included.
        if (f.metric.empty()) continue;
        out += "# HELP ";
        out += f.name;
        out += ' ';
        appendEscaped(out, f.help, false);
        out += "\n# TYPE ";
        out += f.name;
        switch (f.type) {
            case MetricType::Counter: out += " counter\n"; break;
            case MetricType::Gauge: out += " gauge\n"; break;
            case MetricType::Summary: out += " summary\n"; break;
            case MetricType::Histogram: out += " histogram\n"; break;
            // Every other type is written as untyped and takes its value from the untyped field.
            default: out += " untyped\n"; break;
        }
        for (const auto& m : f.metric) {
            switch (f.type) {
                case MetricType::Counter:
                    appendSample(out, f.name, "", m, nullptr, 0, m.counter.value);
                    break;
                case MetricType::Gauge:
                    appendSample(out, f.name, "", m, nullptr, 0, m.gauge.value);
                    break;
                case MetricType::Summary:
                    // Each quantile is a sample of the base name with a quantile label, followed
                    // by _sum and _count.
                    for (const auto& q : m.summary.quantile) {
                        appendSample(out, f.name, "", m, "quantile", q.quantile, q.value);
                    }
                    appendSample(out, f.name, "_sum", m, nullptr, 0, m.summary.sample_sum);
                    appendSample(out, f.name, "_count", m, nullptr, 0,
                                 static_cast<double>(m.summary.sample_count));
                    break;
                case MetricType::Histogram: {
                    // Buckets that do not already include an infinite bound get one holding
                    // sample_count. Example: le 1 and 5 with counts 2 and 3, and sample_count 4,
                    // add le="+Inf" with 4.
                    bool infinite = false;
                    for (const auto& b : m.histogram.bucket) {
                        infinite = infinite || std::isinf(b.upper_bound);
                        appendSample(out, f.name, "_bucket", m, "le", b.upper_bound,
                                     static_cast<double>(b.cumulative_count));
                    }
                    // Every histogram ends with its +Inf bucket, which holds all.
                    if (!infinite) {
                        appendSample(out, f.name, "_bucket", m, "le", HUGE_VAL,
                                     static_cast<double>(m.histogram.sample_count));
                    }
                    appendSample(out, f.name, "_sum", m, nullptr, 0, m.histogram.sample_sum);
                    appendSample(out, f.name, "_count", m, nullptr, 0,
                                 static_cast<double>(m.histogram.sample_count));
                    break;
                }
                default:
                    appendSample(out, f.name, "", m, nullptr, 0, m.untyped.value);
                    break;
            }
        }
    }
    return out;
}

std::string scrape(const host::Host& host, const Settings& settings) {
    return serialize(collect(host, settings));
}

}  // namespace hm::metrics
