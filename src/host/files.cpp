#include "host/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "host/text.h"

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

std::string firstMatchInFile(const std::string& path, std::string_view prefix) {
    LineReader reader(path);
    std::string_view line;
    while (reader.next(line)) {
        if (!trim(line).starts_with(prefix)) continue;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        return std::string(trim(line.substr(colon + 1)));
    }
    return "";
}

double readTempFromFile(const std::string& path) {
    const std::string text = readFirstLine(path);
    if (text.empty()) return 0;
    double value;
    if (!parseFloat(trim(text), value)) return 0;
    if (value > 1000) return round(value / 1000, 1);
    return round(value, 1);
}

std::optional<std::vector<DirEntry>> listDirectory(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<DirEntry> out;
    bool failed = false;
    for (;;) {
        errno = 0;
        const struct dirent* e = ::readdir(dir);
        if (e == nullptr) {
            failed = errno != 0;
            break;
        }
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        DirEntry entry{std::string(name), e->d_type == DT_DIR};
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            entry.isDirectory = ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                                S_ISDIR(st.st_mode);
        }
        out.push_back(std::move(entry));
    }
    ::closedir(dir);
    if (failed) return std::nullopt;
    std::sort(out.begin(), out.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return out;
}

}  // namespace hm::host
