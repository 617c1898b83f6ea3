/*
 * Checks the path helpers from http/path.h against fixed cases. cleanPath resolves each path
 * lexically, and percentDecode gives no value for a malformed escape. percentEncodePath escapes
 * bytes that cannot stand in a path.
 */
#include "http/path.h"

#include <gtest/gtest.h>

namespace hm::http {
namespace {

TEST(CleanPath, LexicalRules) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"/", "/"},
        {"", "/"},
        {"/api/health", "/api/health"},
        {"/api//health", "/api/health"},
        {"//api///health", "/api/health"},
        {"/api/./health", "/api/health"},
        {"/api/x/../health", "/api/health"},
        {"/../../api", "/api"},
        {"/..", "/"},
        {"/.", "/"},
        {"/api/health/", "/api/health/"},
        {"/api/health//", "/api/health/"},
        {"/api/x/..", "/api"},
        {"/api/x/../", "/api/"},
        {"api/health", "/api/health"},
        {"/a/.../b", "/a/.../b"},
        {"/a/..b/c", "/a/..b/c"},
    };
    // Streaming the input into the failure message names the case that broke, since the table runs
    // inside a single test.
    for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.out) << c.in;
}

TEST(PercentDecode, ValidAndMalformed) {
    EXPECT_EQ(percentDecode("/api%2Fhealth").value(), "/api/health");
    // '+' stays literal: this is path decoding, not form decoding, so only %XX sequences change.
    EXPECT_EQ(percentDecode("/a%20b+c").value(), "/a b+c");
    EXPECT_EQ(percentDecode("/%e5%81%a5").value(), "/健");
    EXPECT_EQ(percentDecode("/%0A").value(), "/\n");
    // A '%' needs two hex digits after it; a short or non-hex escape makes the whole result empty.
    EXPECT_FALSE(percentDecode("/%").has_value());
    EXPECT_FALSE(percentDecode("/%4").has_value());
    EXPECT_FALSE(percentDecode("/%zz").has_value());
}

TEST(PercentEncodePath, EscapesWhatCannotStandInAPath) {
    EXPECT_EQ(percentEncodePath("/api/health"), "/api/health");
    // Escapes come out in uppercase hex, and '%' itself is escaped so the output decodes back to
    // the input.
    EXPECT_EQ(percentEncodePath("/a b/健?#%"), "/a%20b/%E5%81%A5%3F%23%25");
    EXPECT_EQ(percentEncodePath("/a\nb"), "/a%0Ab");
}

}  // namespace
}  // namespace hm::http
