#pragma once
// The one process-wide logger: every line goes to standard error as
// "YYYY/MM/DD HH:MM:SS message". Lines are queued whole, in order, and one
// writer thread writes them, so no request ever waits for the destination
// (a full pipe, a paused terminal). While the queue is full new lines are
// dropped and counted; once the destination takes lines again the writer
// first writes "log: N lines dropped", then the lines that follow.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hm::log {

// The most bytes of lines waiting for the destination.
inline constexpr size_t kQueueLimit = 1u << 20;

// Queues one line. A line feed is added when the message lacks one.
void print(std::string_view message);

// The two parts joined and queued, where running out of memory must not
// throw (a catch block's report of a failure): without memory for the line,
// it is lost.
void printNoThrow(std::string_view prefix, std::string_view what) noexcept;

// Waits until every queued line has been written, or until timeout.
// Returns whether everything was written.
bool flush(std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Replaces the destination descriptor once the lines queued so far have
// gone to the old one (tests capture the log through a pipe). Returns the
// previous one.
int setDescriptor(int fd);

// Elapsed time in the form "0s", "800ns", "12.345µs", "1.5ms", "2m3.5s",
// "1h0m0s": the largest unit below the value with the fraction's trailing
// zeros dropped.
std::string formatDuration(std::chrono::nanoseconds d);

// A duration text as the node exporter's flags and web configuration write
// it (Go's: "1s", "500ms", "1m30s", "1.5h"; units ns, us, µs, ms, s, m, h;
// "0" alone); nullopt when it is not one, is negative or does not fit.
std::optional<std::chrono::nanoseconds> parseDuration(std::string_view text);

// Bytes of request data that came from a client are written as \xHH when
// they are control characters (below 0x20, or 0x7F) or the backslash, so a
// request cannot split the log into forged lines, and every \x in a line is
// an escape.
std::string escapeControl(std::string_view s);
// The same, appended to out.
void appendEscaped(std::string& out, std::string_view s);
void appendDuration(std::string& out, std::chrono::nanoseconds d);

}  // namespace hm::log
