#include "host/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "host/kernel/sensor.h"
#include "host/text.h"
#include "host/unique_fd.h"

namespace hm::host {

LineReader::LineReader(const std::string& path) {
    do {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
}

LineReader::~LineReader() {
    if (fd_ >= 0) ::close(fd_);
}

bool LineReader::fill() {
    if (start_ > 0) {
        std::memmove(buf_.get(), buf_.get() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
    }
    if (end_ == cap_ && cap_ < kMaxLine) {
        // Kernel files are small: start with 4 KiB and grow only as needed.
        const size_t want = cap_ == 0 ? 4096 : std::min(kMaxLine, cap_ * 4);
        auto bigger = std::make_unique_for_overwrite<char[]>(want);
        if (end_ > 0) std::memcpy(bigger.get(), buf_.get(), end_);
        buf_ = std::move(bigger);
        cap_ = want;
    }
    for (;;) {
        const ssize_t n = ::read(fd_, buf_.get() + end_, cap_ - end_);
        if (n < 0) {
            if (errno == EINTR) continue;
            done_ = true;  // a read error ends the reading; a partial line is dropped
            return false;
        }
        if (n == 0) {
            eof_ = true;
        } else {
            end_ += static_cast<size_t>(n);
        }
        return true;
    }
}

bool LineReader::next(std::string_view& line) {
    if (fd_ < 0 || done_) return false;
    for (;;) {
        const char* base = buf_.get();
        const void* nl = end_ > start_ ? std::memchr(base + start_, '\n', end_ - start_) : nullptr;
        if (nl != nullptr) {
            const size_t pos = static_cast<size_t>(static_cast<const char*>(nl) - base);
            size_t len = pos - start_;
            if (len > 0 && base[start_ + len - 1] == '\r') len--;
            line = std::string_view(base + start_, len);
            start_ = pos + 1;
            return true;
        }
        if (eof_) {
            if (start_ == end_) {
                done_ = true;
                return false;
            }
            size_t len = end_ - start_;
            if (base[start_ + len - 1] == '\r') len--;
            line = std::string_view(base + start_, len);
            start_ = end_;
            return true;
        }
        if (end_ - start_ >= kMaxLine) {
            done_ = true;  // a line too long for the buffer ends the reading
            return false;
        }
        if (!fill()) return false;
    }
}

bool TextLines::next(std::string_view& line) {
    if (done_ || text_.empty()) return false;
    const size_t nl = text_.find('\n');
    // A line and its line feed must fit the reader's buffer, as in LineReader.
    const size_t len = nl == std::string_view::npos ? text_.size() : nl;
    if (len >= LineReader::kMaxLine) {
        done_ = true;
        return false;
    }
    line = text_.substr(0, len);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    text_.remove_prefix(nl == std::string_view::npos ? text_.size() : nl + 1);
    return true;
}

std::optional<std::string> readFile(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::nullopt;
    // Kernel files are small; anything past this is not one.
    constexpr size_t kLimit = 64u << 20;
    std::string text;
    char chunk[16384];  // not zero-filled: only what read() returns is looked at
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            // The partial line at a read error is dropped.
            const size_t nl = text.rfind('\n');
            text.resize(nl == std::string::npos ? 0 : nl + 1);
            break;
        }
        if (n == 0) break;
        text.append(chunk, static_cast<size_t>(n));
        if (text.size() >= kLimit) break;
    }
    ::close(fd);
    return text;
}

namespace {

int openAt(int directory, const char* name, int flags) {
    int fd;
    do {
        fd = ::openat(directory, name, flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// One read of at most a page from an open attribute (the descriptor stays
// open); nullopt with errno set when the read fails.
std::optional<std::string> readPage(int fd, bool trimmed) {
    char page[4096];
    ssize_t n;
    do {
        n = ::read(fd, page, sizeof page);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return std::nullopt;
    const std::string_view text(page, static_cast<size_t>(n));
    return std::string(trimmed ? trim(text) : text);
}

std::optional<std::string> readOpenAttribute(int fd, bool trimmed = true) {
    if (fd < 0) return std::nullopt;
    std::optional<std::string> text;
    int error = 0;
    {
        const UniqueFd owned(fd);
        text = readPage(fd, trimmed);
        error = errno;
    }
    errno = error;  // the read's, not the close's
    return text;
}

// Closes descriptors, each run of consecutive numbers in one call. Only
// descriptors this caller holds are in a run, so no other thread's can be.
void closeAll(std::vector<int>& fds) noexcept {
    static std::atomic<bool> noCloseRange{false};
    std::sort(fds.begin(), fds.end());
    for (size_t i = 0; i < fds.size();) {
        size_t j = i + 1;
        while (j < fds.size() && fds[j] == fds[j - 1] + 1) j++;
        const auto first = static_cast<unsigned>(fds[i]), last = static_cast<unsigned>(fds[j - 1]);
        if (j - i == 1 || noCloseRange.load(std::memory_order_relaxed) ||
            ::close_range(first, last, 0) != 0) {
            // A kernel before 5.9 has no close_range.
            if (j - i > 1) noCloseRange.store(true, std::memory_order_relaxed);
            for (size_t k = i; k < j; k++) ::close(fds[k]);
        }
        i = j;
    }
    fds.clear();
}

}  // namespace

std::optional<std::string> readAttribute(const std::string& path) {
    return readOpenAttribute(openAt(AT_FDCWD, path.c_str(), O_RDONLY));
}

std::optional<std::string> readAttributeAt(int directory, const char* name, bool trimmed) {
    return readOpenAttribute(openAt(directory, name, O_RDONLY), trimmed);
}

void readAttributesAt(int directory, std::span<const char* const> names,
                      std::vector<AttributeText>& out, bool trimmed) {
    out.assign(names.size(), {});
    // The descriptors opened, closed together however this ends (a copy of
    // a text may throw when memory runs out).
    struct Opened {
        std::vector<int> fds;
        ~Opened() { closeAll(fds); }
    } opened;
    opened.fds.reserve(names.size());
    std::vector<int> fds(names.size(), -1);
    for (size_t i = 0; i < names.size(); i++) {
        fds[i] = openAt(directory, names[i], O_RDONLY);
        if (fds[i] < 0) {
            out[i].error = errno;
        } else {
            opened.fds.push_back(fds[i]);
        }
    }
    for (size_t i = 0; i < names.size(); i++) {
        if (fds[i] < 0) continue;
        out[i].text = readPage(fds[i], trimmed);
        if (!out[i].text) out[i].error = errno;
    }
}

void readAttributesAt(int directory, const std::vector<std::string>& names,
                      std::vector<AttributeText>& out, bool trimmed) {
    std::vector<const char*> pointers;
    pointers.reserve(names.size());
    for (const auto& n : names) pointers.push_back(n.c_str());
    readAttributesAt(directory, pointers, out, trimmed);
}

int openDirectory(const std::string& path) { return openDirectoryAt(AT_FDCWD, path.c_str()); }

int openDirectoryAt(int directory, const char* name) {
    return openAt(directory, name, O_RDONLY | O_DIRECTORY);
}

std::string readText(const std::string& path) {
    return readFile(path).value_or("");
}

std::string_view firstLine(std::string_view text) {
    TextLines lines(text);
    std::string_view line;
    return lines.next(line) ? line : std::string_view{};
}

std::string firstMatch(std::string_view text, std::string_view prefix) {
    TextLines lines(text);
    std::string_view line;
    while (lines.next(line)) {
        if (!trim(line).starts_with(prefix)) continue;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        return std::string(trim(line.substr(colon + 1)));
    }
    return "";
}

double round(double value, int places) {
    const double p = std::pow(10.0, places);
    const double x = value * p;
    // A value so large that scaling overflows has no fraction to round; it
    // must not turn into an infinity, which no answer can carry.
    if (!std::isfinite(x)) return value;
    return std::round(x) / p;
}

std::string readFirstLine(const std::string& path) {
    LineReader reader(path);
    std::string_view line;
    if (!reader.next(line)) return "";
    return std::string(line);
}

double readTempFromFile(const std::string& path) {
    return parseTemperature(readText(path));
}

std::optional<std::vector<DirEntry>> listDirectory(const std::string& path) {
    return listDirectoryAt(AT_FDCWD, path.c_str());
}

std::optional<std::vector<DirEntry>> listDirectoryAt(int directory, const char* name) {
    // getdents64 on the descriptor itself: opendir would add an fstat and
    // two fcntl calls per directory, a tenth of a sysfs collector's calls.
    const UniqueFd fd(openDirectoryAt(directory, name));
    if (fd.get() < 0) return std::nullopt;
    std::vector<DirEntry> out;
    alignas(struct dirent64) char buffer[8192];
    for (;;) {
        const ssize_t n = ::getdents64(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const struct dirent64*>(buffer + at);
            at += e->d_reclen;
            const std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            DirEntry entry{std::string(name), e->d_type == DT_DIR, e->d_type == DT_REG};
            if (e->d_type == DT_UNKNOWN) {
                struct stat st {};
                const bool known = ::fstatat(fd.get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
                entry.isDirectory = known && S_ISDIR(st.st_mode);
                entry.isRegular = known && S_ISREG(st.st_mode);
            }
            out.push_back(std::move(entry));
        }
    }
    std::sort(out.begin(), out.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return out;
}

}  // namespace hm::host
