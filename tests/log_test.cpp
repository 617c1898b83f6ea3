/*
 * Covers formatDuration, which writes a nanosecond count as the shortest decimal in the largest
 * unit that fits; escapeControl, which turns control bytes into \xNN escapes; and print, which
 * writes one locally timestamped line to the descriptor that setDescriptor installed.
 */
#include "log/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

namespace hm::log {
namespace {

using std::chrono::nanoseconds;

// Worked case: 123500000000 ns is 123.5 s, which is past a minute, so it reads 2m3.5s; 999999999
// stays in milliseconds with every digit kept, and zero reads 0s.
TEST(Duration, ShortestDecimalInTheLargestUnit) {
    const struct {
        int64_t ns;
        const char* text;
    } cases[] = {
        {0, "0s"},
        {1, "1ns"},
        {800, "800ns"},
        {999, "999ns"},
        {1000, "1µs"},
        {12345, "12.345µs"},
        {41200, "41.2µs"},
        {1500000, "1.5ms"},
        {250000000, "250ms"},
        {352417000, "352.417ms"},
        {999999999, "999.999999ms"},
        {1000000000, "1s"},
        {1500000000, "1.5s"},
        {2000000000, "2s"},
        {123500000000, "2m3.5s"},
        {3600000000000, "1h0m0s"},
        {3661000000001, "1h1m1.000000001s"},
        {-1500000, "-1.5ms"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatDuration(nanoseconds(c.ns)), c.text) << c.ns;
}

TEST(Log, ControlBytesAreEscaped) {
    EXPECT_EQ(escapeControl("/a\nGET /forged\r\x7f\x1b[0m ok"),
              "/a\\x0aGET /forged\\x0d\\x7f\\x1b[0m ok");
    // Bytes from 0x80 up are left as they are, whether or not they form valid UTF-8.
    EXPECT_EQ(escapeControl("/健康 \xff"), "/健康 \xff");
    // A literal backslash sequence cannot pass for an escaped byte.
    EXPECT_EQ(escapeControl("/a\\x0a"), "/a\\x5cx0a");
    EXPECT_NE(escapeControl("/a\\x0a"), escapeControl("/a\n"));
}

TEST(Log, OneLineWithLocalTimePrefix) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const int old = setDescriptor(fds[1]);
    // A trailing newline is not doubled: both messages end in exactly one.
    print("hello");
    print("already ended\n");
    setDescriptor(old);
    close(fds[1]);
    char buf[256];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    close(fds[0]);
    ASSERT_GT(n, 0);
    const std::string text(buf, static_cast<size_t>(n));
    const std::regex line(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d hello\n)"
                          R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d already ended\n)");
    EXPECT_TRUE(std::regex_match(text, line)) << text;
}

}  // namespace
}  // namespace hm::log
