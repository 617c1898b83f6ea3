#pragma once
// The one process-wide logger: every line goes to standard error as
// "YYYY/MM/DD HH:MM:SS message" and is written with a single write(2), so
// lines from concurrent requests never interleave.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace hm::log {

// Writes one line. A line feed is added when the message lacks one.
void print(std::string_view message);

// Replaces the destination descriptor (tests capture the log through a pipe).
// Returns the previous one.
int setDescriptor(int fd);

// Elapsed time in the form "0s", "800ns", "12.345µs", "1.5ms", "2m3.5s",
// "1h0m0s": the largest unit below the value with the fraction's trailing
// zeros dropped.
std::string formatDuration(std::chrono::nanoseconds d);

// Bytes of request data that came from a client are written as \xHH when
// they are control characters (below 0x20, or 0x7F), so a request cannot
// split the log into forged lines.
std::string escapeControl(std::string_view s);
// The same, appended to out.
void appendEscaped(std::string& out, std::string_view s);
void appendDuration(std::string& out, std::chrono::nanoseconds d);

}  // namespace hm::log
