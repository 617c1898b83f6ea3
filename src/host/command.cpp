#include "host/command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace hm::host {
namespace {

// A descriptor closed on every path.
class UniqueFd {
  public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

// A started child: killed (with its process group) and reaped unless it has
// already been waited for, so no path leaves a zombie or a stray process.
class Child {
  public:
    explicit Child(pid_t pid) : pid_(pid) {}
    ~Child() {
        if (pid_ > 0) {
            killGroup();
            wait();
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void killGroup() const {
        if (pid_ > 0) ::kill(-pid_, SIGKILL);
    }
    // Waits until the deadline; false when the child is still running then.
    bool waitUntil(std::chrono::steady_clock::time_point deadline, int& status) {
        auto nap = std::chrono::microseconds(200);
        for (;;) {
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_ || (r < 0 && errno != EINTR)) {
                pid_ = -1;
                return true;
            }
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) return false;
            std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(nap, deadline - now));
            nap = std::min<std::chrono::microseconds>(nap * 2, std::chrono::milliseconds(10));
        }
    }
    // Returns the wait status.
    int wait() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status;
    }

  private:
    pid_t pid_;
};

bool runnable(const std::string& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    if (::faccessat(AT_FDCWD, file.c_str(), X_OK, AT_EACCESS) == 0) return true;
    if (errno == ENOSYS || errno == EPERM) return (st.st_mode & 0111) != 0;
    return false;
}

}  // namespace

std::optional<std::string> lookPath(const std::string& name, const std::string& searchPath) {
    if (searchPath.empty() || name.empty()) return std::nullopt;
    size_t start = 0;
    for (;;) {
        const size_t colon = searchPath.find(':', start);
        std::string dir = searchPath.substr(
            start, colon == std::string::npos ? std::string::npos : colon - start);
        const bool relative = dir.empty() || dir.front() != '/';
        const std::string file = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (runnable(file)) {
            // A program in a relative directory depends on the working
            // directory: it counts as absent.
            if (relative) return std::nullopt;
            return file;
        }
        if (colon == std::string::npos) return std::nullopt;
        start = colon + 1;
    }
}

bool findExecutable(const Host& host, const std::string& name) {
    return lookPath(name, host.searchPath).has_value();
}

RunResult runCommand(const Host& host, const std::string& name,
                     const std::vector<std::string>& args,
                     std::optional<std::chrono::milliseconds> limit) {
    RunResult result;
    const auto program = lookPath(name, host.searchPath);
    if (!program) return result;

    const auto deadline = limit ? std::chrono::steady_clock::now() + *limit
                                : std::chrono::steady_clock::time_point::max();

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return result;
    UniqueFd readEnd(fds[0]);
    UniqueFd writeEnd(fds[1]);

    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(name.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Nothing else the service holds (sockets, files) reaches the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Its own process group, so a limit can kill whatever it started too.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program->c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return result;
    Child child(pid);
    writeEnd.reset();

    bool timedOut = false;
    char chunk[16384];
    for (;;) {
        int timeout = -1;
        if (limit) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                timedOut = true;
                break;
            }
            timeout = static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30));
        }
        struct pollfd p {
            readEnd.get(), POLLIN, 0
        };
        const int ready = ::poll(&p, 1, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready == 0) continue;  // re-check the deadline
        const ssize_t n = ::read(readEnd.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            break;
        }
        if (n == 0) break;
        result.output.append(chunk, static_cast<size_t>(n));
    }
    readEnd.reset();
    // Past the limit (descendants may still hold the pipe, or the program
    // closed its output and runs on): fail at once; Child kills the group
    // and reaps on the way out.
    if (timedOut) return {};
    int status = 0;
    if (limit) {
        if (!child.waitUntil(deadline, status)) return {};
    } else {
        status = child.wait();
    }
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!result.ok) result.output.clear();
    return result;
}

}  // namespace hm::host
