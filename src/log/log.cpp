#include "log/log.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>

namespace hm::log {
namespace {

// The time prefix changes once a second; formatting it (localtime_r takes a
// process-wide lock) once per second and thread keeps the hot path cheap.
struct PrefixCache {
    time_t second = -1;
    char text[32] = {};
    size_t len = 0;
};

std::string_view timePrefix() {
    thread_local PrefixCache cache;
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec != cache.second) {
        struct tm tm {};
        localtime_r(&now.tv_sec, &tm);
        cache.len = strftime(cache.text, sizeof cache.text, "%Y/%m/%d %H:%M:%S ", &tm);
        cache.second = now.tv_sec;
    }
    return {cache.text, cache.len};
}

std::string stamped(std::string_view message) {
    std::string line;
    const std::string_view prefix = timePrefix();
    line.reserve(prefix.size() + message.size() + 1);
    line.append(prefix);
    line.append(message);
    if (message.empty() || message.back() != '\n') line.push_back('\n');
    return line;
}

// Writes all of text; false when the destination fails for good.
bool writeAll(int fd, std::string_view text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                // A destination opened non-blocking by someone else: wait for room.
                struct pollfd pfd {
                    fd, POLLOUT, 0
                };
                ::poll(&pfd, 1, -1);
                continue;
            }
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

class Writer {
  public:
    static constexpr std::chrono::milliseconds kLinger{5};

    void print(std::string_view message) {
        std::string line = stamped(message);
        std::unique_lock lock(mutex_);
        if (!started_) start();
        if (!running_) {
            // No writer thread could be started: write in place, as before.
            const int fd = fd_;
            lock.unlock();
            writeAll(fd, line);
            return;
        }
        const std::string note = dropped_ > 0 ? dropNote() : std::string();
        if (queued_.size() + inFlight_ + note.size() + line.size() > kQueueLimit) {
            dropped_++;
            return;
        }
        // Lines dropped before this one are reported where they were lost.
        queued_ += note;
        dropped_ = 0;
        queued_ += line;
        // A writer busy writing takes this line with its next batch: only
        // one that sleeps needs waking.
        if (writerWaiting_) wake_.notify_one();
    }

    bool flush(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return idle_.wait_for(lock, timeout, [this] {
            return !running_ || (queued_.empty() && inFlight_ == 0 && dropped_ == 0);
        });
    }

    int setDescriptor(int fd) {
        flush(std::chrono::seconds(5));
        std::lock_guard lock(mutex_);
        const int old = fd_;
        fd_ = fd;
        return old;
    }

  private:
    std::string dropNote() const {
        return stamped("log: " + std::to_string(dropped_) + " lines dropped");
    }

    void start() {
        started_ = true;
        try {
            std::thread([this] { run(); }).detach();
            running_ = true;
        } catch (const std::system_error&) {
            running_ = false;
        }
    }

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            const auto pending = [this] { return !queued_.empty() || dropped_ > 0; };
            if (!pending()) {
                // Linger a moment before sleeping: under load the next lines
                // come within milliseconds and are taken by this timer in
                // one batch, instead of each print waking the writer.
                wake_.wait_for(lock, kLinger, pending);
            }
            if (!pending()) {
                writerWaiting_ = true;
                wake_.wait(lock, pending);
                writerWaiting_ = false;
            }
            if (queued_.empty()) {
                // Everything before the loss is out: the note comes next.
                queued_ = dropNote();
                dropped_ = 0;
            }
            std::string batch;
            batch.swap(queued_);
            inFlight_ = batch.size();
            const int fd = fd_;
            lock.unlock();
            writeAll(fd, batch);  // a destination that fails loses its lines silently
            lock.lock();
            inFlight_ = 0;
            if (queued_.empty() && dropped_ == 0) idle_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::string queued_;
    size_t inFlight_ = 0;
    uint64_t dropped_ = 0;
    int fd_ = 2;
    bool started_ = false;
    bool running_ = false;
    bool writerWaiting_ = false;
};

// Lives until the process ends; its thread is never joined.
Writer& writer() {
    static Writer* w = new Writer;
    return *w;
}

// Writes the digits of v into the end of buf, printing prec fraction digits
// with trailing zeros dropped (and the point with them). Returns the new
// start and the value with the fraction removed.
size_t fmtFrac(char* buf, size_t w, uint64_t v, int prec, uint64_t* rest) {
    bool print = false;
    for (int i = 0; i < prec; i++) {
        int digit = static_cast<int>(v % 10);
        print = print || digit != 0;
        if (print) buf[--w] = static_cast<char>('0' + digit);
        v /= 10;
    }
    if (print) buf[--w] = '.';
    *rest = v;
    return w;
}

size_t fmtInt(char* buf, size_t w, uint64_t v) {
    if (v == 0) {
        buf[--w] = '0';
        return w;
    }
    while (v > 0) {
        buf[--w] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    return w;
}

}  // namespace

int setDescriptor(int fd) {
    return writer().setDescriptor(fd);
}

void print(std::string_view message) {
    writer().print(message);
}

void printNoThrow(std::string_view prefix, std::string_view what) noexcept {
    try {
        std::string line;
        line.reserve(prefix.size() + what.size());
        line += prefix;
        line += what;
        print(line);
    } catch (...) {
    }
}

bool flush(std::chrono::milliseconds timeout) {
    return writer().flush(timeout);
}

std::optional<std::chrono::nanoseconds> parseDuration(std::string_view text) {
    if (text.empty()) return std::nullopt;
    if (text == "0") return std::chrono::nanoseconds(0);
    double total = 0;
    while (!text.empty()) {
        size_t i = 0;
        while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.')) i++;
        if (i == 0) return std::nullopt;
        const std::string number(text.substr(0, i));
        if (number.find('.') != number.rfind('.') || number == ".") return std::nullopt;
        const double value = std::stod(number);
        text.remove_prefix(i);
        // Two-letter units before the one-letter ones: "ms" is not "m".
        static const std::pair<std::string_view, double> kUnits[] = {
            {"ns", 1},  {"us", 1e3}, {"\xC2\xB5s", 1e3}, {"\xCE\xBCs", 1e3}, {"ms", 1e6},
            {"s", 1e9}, {"m", 60e9}, {"h", 3600e9}};
        bool matched = false;
        for (const auto& [unit, scale] : kUnits) {
            if (text.starts_with(unit)) {
                total += value * scale;
                text.remove_prefix(unit.size());
                matched = true;
                break;
            }
        }
        if (!matched) return std::nullopt;
    }
    if (!std::isfinite(total) || total > 9.2e18) return std::nullopt;
    return std::chrono::nanoseconds(static_cast<int64_t>(std::llround(total)));
}

std::string formatDuration(std::chrono::nanoseconds d) {
    std::string out;
    appendDuration(out, d);
    return out;
}

void appendDuration(std::string& out, std::chrono::nanoseconds d) {
    char buf[32];
    size_t w = sizeof buf;
    const int64_t signedValue = d.count();
    uint64_t u = static_cast<uint64_t>(signedValue);
    const bool neg = signedValue < 0;
    if (neg) u = -u;

    constexpr uint64_t kSecond = 1000000000;
    if (u < kSecond) {
        int prec = 0;
        w--;
        buf[w] = 's';
        w--;
        if (u == 0) {
            out += "0s";
            return;
        }
        if (u < 1000) {
            buf[w] = 'n';
        } else if (u < 1000000) {
            // U+00B5 MICRO SIGN, two bytes in UTF-8.
            w--;
            buf[w] = '\xC2';
            buf[w + 1] = '\xB5';
            prec = 3;
        } else {
            buf[w] = 'm';
            prec = 6;
        }
        w = fmtFrac(buf, w, u, prec, &u);
        w = fmtInt(buf, w, u);
    } else {
        buf[--w] = 's';
        w = fmtFrac(buf, w, u, 9, &u);
        w = fmtInt(buf, w, u % 60);
        u /= 60;
        if (u > 0) {
            buf[--w] = 'm';
            w = fmtInt(buf, w, u % 60);
            u /= 60;
            if (u > 0) {
                buf[--w] = 'h';
                w = fmtInt(buf, w, u);
            }
        }
    }
    if (neg) buf[--w] = '-';
    out.append(buf + w, sizeof buf - w);
}

std::string escapeControl(std::string_view s) {
    std::string out;
    appendEscaped(out, s);
    return out;
}

void appendEscaped(std::string& out, std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    out.reserve(out.size() + s.size());
    for (unsigned char c : s) {
        // The backslash is escaped too, so that every \x in a line is one
        // of ours: a decoded %0a and a literal "\x0a" in a path differ.
        if (c < 0x20 || c == 0x7F || c == '\\') {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
}

}  // namespace hm::log
