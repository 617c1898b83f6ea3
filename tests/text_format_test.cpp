// The text format read back (textfiles) by the Prometheus clients' rules,
// Go's float text, and where the host's paths lead when its parts are named
// apart (the command line's --path.* flags).

#include <gtest/gtest.h>

#include <cmath>

#include "host/host.h"
#include "metrics/text_format.h"

namespace hm::test {
namespace {

using metrics::parseGoFloat;
using metrics::parseTextFormat;

// Each refused text must give exactly this message, naming the 1-based line. A last line without a
// line feed is an unexpected end, and a TYPE after that name's samples counts as a second TYPE.
// Hex and underscored numbers are no floats. A space after the value demands a timestamp, and a
// label value that is not UTF-8 is refused.
TEST(TextFormat, RefusedTextsNameTheLineAndTheReasonAsTheClientsDo) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"a 1", "text format parsing error in line 1: unexpected end of input stream"},
        {"ok 1\nbad line here\n", "text format parsing error in line 2: expected float as value, got \"line\""},
        {"z{a=\"\\t\"} 1\n", "text format parsing error in line 1: invalid escape sequence '\\t'"},
        {"# TYPE g gauge\ng 1\n# TYPE g gauge\n",
         "text format parsing error in line 3: second TYPE line for metric name \"g\", or TYPE reported after samples"},
        {"g 1\n# TYPE g gauge\n",
         "text format parsing error in line 2: second TYPE line for metric name \"g\", or TYPE reported after samples"},
        {"# HELP g a\n# HELP g b\n", "text format parsing error in line 2: second HELP line for metric name \"g\""},
        {"h 0x10\n", "text format parsing error in line 1: expected float as value, got \"0x10\""},
        {"h 1_000\n", "text format parsing error in line 1: expected float as value, got \"1_000\""},
        {"d{a=\"1\",a=\"2\"} 1\n", "text format parsing error in line 1: duplicate label names for metric \"d\""},
        {"x 1 \n", "text format parsing error in line 1: expected integer as timestamp, got \"\""},
        {"x 1 12 z\n", "text format parsing error in line 1: spurious string after timestamp: \" z\""},
        {"# TYPE u nonesuch\n", "text format parsing error in line 1: unknown metric type \"nonesuch\""},
        {"x{__name__=\"y\"} 1\n", "text format parsing error in line 1: label name \"__name__\" is reserved"},
        {"x{a=\"b\nc\"} 1\n", "text format parsing error in line 1: label value \"b\" contains unescaped new-line"},
        {"x{a=b} 1\n", "text format parsing error in line 1: expected '\"' at start of label value, found 'b'"},
        {"x{a:\"b\"} 1\n", "text format parsing error in line 1: expected '=' after label name, found ':'"},
        {"x{1=\"b\"} 1\n", "text format parsing error in line 1: invalid label name for metric \"x\""},
        {"1x 1\n", "text format parsing error in line 1: invalid metric name"},
        {"# TYPE h histogram\nh_bucket{le=\"a\"} 1\n",
         "text format parsing error in line 2: expected float as value for 'le' label, got \"a\""},
        {"x{a=\"\xff\"} 1\n", "text format parsing error in line 1: invalid label value \"\xff\""},
    };
    // Only the error text is compared; the families of a refused parse are not checked.
    for (const auto& c : cases) {
        EXPECT_EQ(parseTextFormat(c.text).error, c.error) << c.text;
    }
}

// Blank lines and free comments are skipped, and #HELP needs no space after the hash. HELP decodes
// escaped line feeds and backslashes. Spaces around braces and =, and a trailing comma, are
// allowed, and the type name's case does not matter (COUNTER).
TEST(TextFormat, AcceptedTextsGiveTheirFamilies) {
    const auto p = parseTextFormat(
        "\n   # a comment\n#HELP y no space\ny 2\n# HELP k line\\nwith \\\\ esc\nk 1\n"
        "sp   {  a = \"y\" , }   2\nesc{x=\"a\\\"b\\\\c\\nd\"} -Inf 17\nn NaN\n"
        "# TYPE h histogram\nh_bucket{le=\"1\"} 1\nother 1\nh_bucket{le=\"+Inf\"} 3\nh_sum 2\n"
        "h_count 3\n# TYPE s summary\ns{quantile=\"0.5\",q=\"x\"} 1\ns_count{q=\"x\"} 2\n"
        "# TYPE c COUNTER\nc 1\n# TYPE empty gauge\n");
    ASSERT_EQ(p.error, "");
    std::vector<std::string> names;
    for (const auto& f : p.families) names.push_back(f.name);
    // Families without a sample (empty) are dropped.
    EXPECT_EQ(names, (std::vector<std::string>{"y", "k", "sp", "esc", "n", "h", "other", "s", "c"}));
    EXPECT_EQ(*p.families[0].help, "no space");
    EXPECT_EQ(*p.families[1].help, "line\nwith \\ esc");
    EXPECT_EQ(p.families[2].metrics[0].labels,
              (metrics::TextLabels{{"a", "y"}}));
    EXPECT_EQ(p.families[3].metrics[0].labels[0].second, "a\"b\\c\nd");
    EXPECT_TRUE(p.families[3].metrics[0].hasTimestamp);
    EXPECT_EQ(p.families[3].metrics[0].value, -HUGE_VAL);
    EXPECT_TRUE(std::isnan(p.families[4].metrics[0].value));
    // h's buckets, sum and count gather into one metric even with other between them, and the +Inf
    // bound becomes infinity. other still forms its own family after h.
    const auto& h = p.families[5];
    EXPECT_EQ(h.type, prometheus::MetricType::Histogram);
    ASSERT_EQ(h.metrics.size(), 1u);  // samples of one label set gathered, others between
    EXPECT_EQ(h.metrics[0].count, 3u);
    EXPECT_EQ(h.metrics[0].sum, 2);
    EXPECT_EQ(h.metrics[0].points,
              (std::vector<std::pair<double, double>>{{1, 1}, {HUGE_VAL, 3}}));
    // The quantile label is not among the metric's labels, so s_count with only q="x" joins the
    // same metric.
    const auto& s = p.families[7];
    ASSERT_EQ(s.metrics.size(), 1u);
    EXPECT_EQ(s.metrics[0].labels, (metrics::TextLabels{{"q", "x"}}));
    EXPECT_EQ(s.metrics[0].count, 2u);
    EXPECT_EQ(p.families[8].type, prometheus::MetricType::Counter);
}

// 1e400 overflows and is refused, while 1e-400 underflows to 0 and is kept. Leading spaces, a lone
// sign, +nan and an exponent without digits are refused.
TEST(TextFormat, FloatsAsGoReadsThem) {
    const struct {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"1", 1},          {"-0.5e-3", -0.0005}, {"1E3", 1000},   {".5", 0.5},
        {"5.", 5},         {"+Inf", HUGE_VAL},   {"-inf", -HUGE_VAL}, {"Infinity", HUGE_VAL},
        {"1e400", std::nullopt}, {"1e-400", 0},  {"", std::nullopt}, {"+", std::nullopt},
        {"1.2.3", std::nullopt}, {"e5", std::nullopt}, {"1e", std::nullopt},
        {" 1", std::nullopt}, {"+nan", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = parseGoFloat(c.text);
        EXPECT_EQ(got.has_value(), c.value.has_value()) << c.text;
        // Values are compared only when both sides have one; a presence mismatch already failed
        // above.
        if (got && c.value) {
            EXPECT_EQ(*got, *c.value) << c.text;
        }
    }
    // NaN never equals itself, so both spellings are checked with isnan instead of in the table.
    EXPECT_TRUE(std::isnan(*parseGoFloat("NaN")));
    EXPECT_TRUE(std::isnan(*parseGoFloat("nan")));
}

// With procfs, sysfs and udevData set apart from root, path sends each prefix to its own place and
// everything else under root. Prefixes match whole components, so /processes goes under /host, and
// sysfs' trailing slash is not doubled. rootPath ignores the procfs override. mountPoint strips
// root only at a component boundary, leaving /hostile and /boot as they are.
TEST(HostPaths, TheHostsPartsWhereTheCommandLinePutsThem) {
    host::Host h;
    h.root = "/host";
    h.procfs = "/proc";
    h.sysfs = "/host/sys/";
    h.udevData = "/run/udev/data";
    EXPECT_EQ(h.path("/proc/stat"), "/proc/stat");
    EXPECT_EQ(h.path("/proc"), "/proc");
    EXPECT_EQ(h.path("/processes"), "/host/processes");
    EXPECT_EQ(h.path("/sys/class/net"), "/host/sys/class/net");
    EXPECT_EQ(h.path("/etc/os-release"), "/host/etc/os-release");
    EXPECT_EQ(h.path("/run/udev/data/b8:0"), "/run/udev/data/b8:0");
    EXPECT_EQ(h.rootPath("/proc"), "/host/proc");
    EXPECT_EQ(h.mountPoint("/host/boot"), "/boot");
    EXPECT_EQ(h.mountPoint("/host"), "/");
    EXPECT_EQ(h.mountPoint("/hostile"), "/hostile");
    EXPECT_EQ(h.mountPoint("/boot"), "/boot");
    // A default Host maps nothing. A root given with a trailing slash still strips to /boot.
    host::Host plain;
    EXPECT_EQ(plain.path("/proc/stat"), "/proc/stat");
    EXPECT_EQ(plain.mountPoint("/boot"), "/boot");
    plain.root = "/host/";
    EXPECT_EQ(plain.mountPoint("/host/boot"), "/boot");
}

}  // namespace
}  // namespace hm::test
