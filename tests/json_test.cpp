/*
 * Checks the JSON encoder's output byte for byte: number formatting, string escaping, key order
 * for objects and records, omission of empty record fields, time stamps and optional lists. Each
 * test goes through enc, which expects encode to succeed and returns its text, or through encErr,
 * which expects it to fail and returns the message. Both report through EXPECT rather than ASSERT,
 * so one failing case still lets the rest of a table run.
 */
#include "json/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace hm::json {
namespace {

// Returns the encoded text. If encode fails, the expectation reports encode's message and whatever
// out holds is returned, so the comparison that follows fails as well.
std::string enc(const Value& v) {
    std::string out, err;
    EXPECT_TRUE(encode(v, out, err)) << err;
    return out;
}

// Returns only the error text so callers can match the message; any partial output is ignored.
std::string encErr(const Value& v) {
    std::string out, err;
    EXPECT_FALSE(encode(v, out, err));
    return err;
}

// Numbers use the shortest digits that read back to the same double. They are written plainly from
// 1e-6 up to below 1e21 and with an exponent outside that range. For example, 0.1 + 0.2 needs 17
// significant digits, 0.0000001 becomes 1e-7 and 1e21 becomes 1e+21.
TEST(JsonFloat, ShortestRoundTripWithPlainAndExponentForms) {
    const struct {
        double in;
        const char* out;
    } cases[] = {
        {0, "0"},
        {-0.0, "-0"},
        {3, "3"},
        {2.5, "2.5"},
        {0.5, "0.5"},
        {12.34, "12.34"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e20, "100000000000000000000"},
        // From 1e16 on, the shortest digits padded with zeros, not the exact binary value.
        {9.999999999999999e20, "999999999999999900000"},
        {-9.999999999999999e20, "-999999999999999900000"},
        {1e16, "10000000000000000"},
        {12345678901234567890.0, "12345678901234567000"},
        {18446744073709551615.0, "18446744073709552000"},
        {9007199254740993.0, "9007199254740992"},
        {123456789012345.6, "123456789012345.6"},
        {1e21, "1e+21"},
        {2.5e22, "2.5e+22"},
        {0.000001, "0.000001"},
        {0.0000001, "1e-7"},
        {0.00000015, "1.5e-7"},
        {1.5e-10, "1.5e-10"},
        {-1.5e-10, "-1.5e-10"},
        {1e-300, "1e-300"},
        {44.85, "44.85"},
        {16709922816.0, "16709922816"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {5e-324, "5e-324"},
    };
    // The expected text is streamed on failure so the failing row can be found in the table.
    for (const auto& c : cases) EXPECT_EQ(enc(c.in), c.out) << c.out;
}

// Non-finite doubles fail the whole encode, also when nested in a record field, and the message
// names the sign of an infinity.
TEST(JsonFloat, NaNAndInfinitiesHaveNoForm) {
    EXPECT_EQ(encErr(std::nan("")), "json: unsupported value: NaN");
    EXPECT_EQ(encErr(std::numeric_limits<double>::infinity()), "json: unsupported value: +Inf");
    EXPECT_EQ(encErr(Record{{{"x", -std::numeric_limits<double>::infinity()}}}),
              "json: unsupported value: -Inf");
}

TEST(JsonString, Escapes) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", R"("plain")"},
        {"<b> & x", R"("\u003cb\u003e \u0026 x")"},
        {"q\"b\\s/", R"("q\"b\\s/")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x00\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")"},
        {"\x7f", "\"\x7f\""},
        {"a\xff"
         "b",
         R"("a\ufffdb")"},
        {"\xe4\xb8", R"("\ufffd\ufffd")"},                      // a cut-off three-byte character
        {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong form
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // UTF-16 surrogate
        {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
        {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
        {"健康检查 \xf0\x9f\x98\x80", "\"健康检查 \xf0\x9f\x98\x80\""},
    };
    for (const auto& c : cases) EXPECT_EQ(enc(c.in), c.out);
}

// Object keys come out sorted by byte value, so uppercase B precedes lowercase a and the two-byte
// é sorts last. A Record keeps its declared field order instead.
TEST(JsonObject, KeysSortedByBytesAndRecordsInFieldOrder) {
    Object o{{"version", "1"}, {"service", "s"}, {"endpoints", Array{}}, {"B", 1},
             {"a", 2},         {"os", nullptr},  {"osx", true},          {"é", false}};
    EXPECT_EQ(
        enc(o),
        R"({"B":1,"a":2,"endpoints":[],"os":null,"osx":true,"service":"s","version":"1","é":false})");
    EXPECT_EQ(enc(Object{}), "{}");

    // Fields marked Empty::omit are dropped when they hold zero (negative zero too), false, an
    // empty string, an empty array or null. Unmarked fields are written as they are, so null and
    // [] stay distinct and an unmarked 0.0 is written as 0.
    Record r{{{"z", int64_t{-5}},
              {"a", uint64_t{18446744073709551615u}},
              {"omitZero", 0.0, Empty::omit},
              {"omitNegZero", -0.0, Empty::omit},
              {"omitFalse", false, Empty::omit},
              {"omitText", "", Empty::omit},
              {"omitList", Array{}, Empty::omit},
              {"omitAbsent", nullptr, Empty::omit},
              {"keptList", Array{1.5, 2}, Empty::omit},
              {"absentList", nullptr},
              {"emptyList", Array{}},
              {"zero", 0.0}}};
    EXPECT_EQ(
        enc(r),
        R"({"z":-5,"a":18446744073709551615,"keptList":[1.5,2],"absentList":null,"emptyList":[],"zero":0})");
}

// Times are UTC RFC 3339 strings. Trailing zeros of the nanosecond fraction are trimmed, and the
// fraction is left out when it is zero. The two failing cases lie past the end of year 9999 and
// before year 0, and both report a message containing the range text.
TEST(JsonTime, RFC3339WithTrimmedFraction) {
    EXPECT_EQ(enc(Time{1797241980, 123450000}), R"("2026-12-14T09:53:00.12345Z")");
    EXPECT_EQ(enc(Time{1797241980, 0}), R"("2026-12-14T09:53:00Z")");
    EXPECT_EQ(enc(Time{1797241980, 123456789}), R"("2026-12-14T09:53:00.123456789Z")");
    EXPECT_EQ(enc(Time{0, 1}), R"("1970-01-01T00:00:00.000000001Z")");
    EXPECT_EQ(enc(Time{-62135596800, 0}), R"("0001-01-01T00:00:00Z")");
    EXPECT_EQ(enc(Time{253402300799, 0}), R"("9999-12-31T23:59:59Z")");
    EXPECT_NE(encErr(Time{253402300800, 0}).find("year outside of range"), std::string::npos);
    EXPECT_NE(encErr(Time{-62167219201, 0}).find("year outside of range"), std::string::npos);
}

// listOf maps an absent optional to null and a present one, even an empty one, to an array built
// by applying conv to each element. The last call shows a plain vector is accepted too.
TEST(JsonList, AbsentIsNullEmptyIsBrackets) {
    std::optional<std::vector<std::string>> absent;
    std::optional<std::vector<std::string>> empty = std::vector<std::string>{};
    const auto conv = [](const std::string& s) { return Value(s); };
    EXPECT_EQ(enc(listOf(absent, conv)), "null");
    EXPECT_EQ(enc(listOf(empty, conv)), "[]");
    EXPECT_EQ(enc(listOf(std::vector<std::string>{"a", "b"}, conv)), R"(["a","b"])");
}

}  // namespace
}  // namespace hm::json
