// The dashboard's files as the service answers them: one origin only,
// validators, cache rules, and no effect on the answers around them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "api/routes.h"
#include "log/log.h"
#include "support.h"

namespace hm::test {
namespace {

// Each test gets its own RoutedService; get passes raw header lines through as given, so callers
// end each one with "\r\n", and the method defaults to GET.
class Web : public ::testing::Test {
  protected:
    HttpResponse get(const std::string& path, const std::string& headers = "",
                     const std::string& method = "GET") {
        return service_.request(method, path, headers);
    }
    RoutedService service_;
};

// Each row names a dashboard path with the Content-Type, Cache-Control and a body substring it
// must carry; the page itself is never stored, the scripts and stylesheet must revalidate, and
// chart.js may be cached for a year.
TEST_F(Web, EveryFileWithItsTypeValidatorAndCacheRule) {
    const struct {
        const char* path;
        const char* type;
        const char* cache;
        const char* marker;
    } cases[] = {
        {"/dashboard", "text/html; charset=utf-8", "no-store", "<!DOCTYPE html>"},
        {"/dashboard/app.js", "text/javascript; charset=utf-8", "no-cache", "pollers"},
        {"/dashboard/app.css", "text/css; charset=utf-8", "no-cache", "prefers-color-scheme"},
        {"/dashboard/chart.js", "text/javascript; charset=utf-8",
         "public, max-age=31536000, immutable", "Chart.js v"},
    };
    for (const auto& c : cases) {
        const auto r = get(c.path);
        ASSERT_EQ(r.status, 200) << c.path;
        EXPECT_EQ(r.header("Content-Type"), c.type) << c.path;
        EXPECT_EQ(r.header("Cache-Control"), c.cache) << c.path;
        EXPECT_NE(r.body.find(c.marker), std::string::npos) << c.path;
        const std::string csp = r.header("Content-Security-Policy");
        EXPECT_NE(csp.find("default-src 'none'"), std::string::npos) << c.path;
        EXPECT_NE(csp.find("script-src 'self'"), std::string::npos) << c.path;
        EXPECT_NE(csp.find("connect-src 'self'"), std::string::npos) << c.path;
        // Forbidding 'unsafe-inline' in the policy is what makes the inline style checks of the
        // next test necessary: such markup would be blocked in the browser.
        EXPECT_EQ(csp.find("unsafe-inline"), std::string::npos) << c.path;
        const std::string etag = r.header("ETag");
        ASSERT_EQ(etag.size(), 18u) << c.path;  // a quoted 64-bit hash
        // Echoing the exact ETag back must give 304 with an empty body, while any other tag still
        // gets the full 200, so the match is on the value and not on the header's presence.
        const auto again = get(c.path, "If-None-Match: " + etag + "\r\n");
        EXPECT_EQ(again.status, 304) << c.path;
        EXPECT_TRUE(again.body.empty());
        EXPECT_EQ(get(c.path, "If-None-Match: \"other\"\r\n").status, 200) << c.path;
        const auto head = get(c.path, "", "HEAD");
        // HEAD must report the same length as the GET's body.
        EXPECT_EQ(head.header("Content-Length"), std::to_string(r.body.size())) << c.path;
    }
}

TEST_F(Web, OurOwnFilesStaySmallAndSelfContained) {
    size_t ours = 0;
    for (const char* p : {"/dashboard", "/dashboard/app.js", "/dashboard/app.css"}) {
        const std::string body = get(p).body;
        ours += body.size();
        // Nothing is fetched from elsewhere, and nothing inline.
        EXPECT_EQ(body.find("http://"), std::string::npos) << p;
        EXPECT_EQ(body.find("https://"), std::string::npos) << p;
        EXPECT_EQ(body.find("<style"), std::string::npos) << p;
        EXPECT_EQ(body.find("style=\""), std::string::npos) << p;
    }
    // Only the three own files count toward the 30 KiB budget; chart.js is left out of the sum.
    EXPECT_LT(ours, 30u * 1024);
    // Paths near the dashboard's are still the index's.
    const std::string index = get("/").body;
    // A trailing slash, an unknown file name or a different letter case all fall back to the
    // index, so the dashboard paths match exactly and case-sensitively.
    for (const char* p : {"/dashboard/", "/dashboard/other.js", "/Dashboard"}) {
        EXPECT_EQ(get(p).body, index) << p;
    }
}

}  // namespace
}  // namespace hm::test
