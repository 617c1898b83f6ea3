#include "host/command.h"
#include "host/unique_fd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <thread>
#include <unordered_set>
#include <vector>

extern char** environ;

namespace hm::host {
namespace {

using std::chrono::steady_clock;

// The children alive right now. Spawns hold the gate shared, so the exit
// path, which takes it exclusively, sees every child that was started.
struct Children {
    std::shared_mutex gate;
    std::mutex mutex;
    std::unordered_set<pid_t> live;
    bool closed = false;  // set on the way out: no more starts
};

Children& children() {
    // Used until the process ends, so never destroyed; and made in static
    // storage, not on the heap: the way out needs it even when no tool ever
    // ran and memory has run out (a failed allocation there would abort).
    alignas(Children) static unsigned char storage[sizeof(Children)];
    static Children* c = new (storage) Children;
    return *c;
}

void killOne(pid_t pid) {
    // The child itself (it may have moved to another group) and its group.
    ::kill(pid, SIGKILL);
    ::kill(-pid, SIGKILL);
}

// Milliseconds until deadline for poll(2), rounded up; 0 once it has passed.
int msLeft(steady_clock::time_point deadline) {
    const auto left = deadline - steady_clock::now();
    if (left <= steady_clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<long long>(ms, 1 << 30));
}

// A started child: killed (with its process group) and reaped unless it
// has already been waited for, so no path leaves a zombie or a stray process.
class Child {
  public:
    explicit Child(pid_t pid) : pid_(pid) {
        pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    }
    ~Child() {
        if (pid_ > 0) {
            killOne(pid_);
            int status;
            reap(status);
        }
        if (pidfd_ >= 0) ::close(pidfd_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Waits for the exit until the deadline. Returns false when the child
    // still runs then, or when its status cannot be had (a wait that fails
    // is no success).
    bool waitUntil(steady_clock::time_point deadline, int& status) {
        for (;;) {
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                forget();
                return true;
            }
            if (r < 0 && errno != EINTR) {
                forget();
                return false;
            }
            const int ms = msLeft(deadline);
            if (ms == 0) return false;
            if (pidfd_ >= 0) {
                // Readable once the child has ended.
                struct pollfd p {
                    pidfd_, POLLIN, 0
                };
                ::poll(&p, 1, ms);
            } else {
                // No pidfd (old kernel, descriptor limit): look again soon.
                std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 5)));
            }
        }
    }

  private:
    void forget() {
        std::lock_guard lock(children().mutex);
        children().live.erase(pid_);
        pid_ = -1;
    }
    void reap(int& status) {
        const pid_t pid = pid_;
        // Out of the registry before the pid is released by the wait, so
        // the exit path never signals a reused pid.
        forget();
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }

    pid_t pid_;
    int pidfd_ = -1;
};

bool runnable(const std::string& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    if (::faccessat(AT_FDCWD, file.c_str(), X_OK, AT_EACCESS) == 0) return true;
    if (errno == ENOSYS || errno == EPERM) return (st.st_mode & 0111) != 0;
    return false;
}

// Starts the program and registers the child. -1 when it cannot start,
// with error set to why (ESHUTDOWN once the service is ending its tools).
pid_t spawn(const std::string& program, const std::string& name,
            const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
            int outFd, int& error) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(name.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    std::vector<char*> envp;
    char** env = environ;
    if (!extraEnv.empty()) {
        for (const auto& e : extraEnv) {
            if (!::getenv(e.substr(0, e.find('=')).c_str())) {
                envp.push_back(const_cast<char*>(e.c_str()));
            }
        }
        for (char** e = environ; *e; e++) envp.push_back(*e);
        envp.push_back(nullptr);
        env = envp.data();
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Nothing else the service holds (sockets, files) reaches the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Whatever the service inherited or blocks (an ignored SIGCHLD or
    // SIGPIPE from a launcher, the termination signals it waits for), the
    // tool starts with every signal at its default action and none blocked.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // Its own process group, so a limit can kill whatever it started too.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    {
        Children& c = children();
        std::shared_lock gate(c.gate);
        error = c.closed ? ESHUTDOWN
                         : ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), env);
        if (error == 0) {
            std::lock_guard lock(c.mutex);
            c.live.insert(pid);
        } else {
            pid = -1;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return pid;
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
    const auto program = lookPath(name, host.searchPath);
    if (!program) {
        RunResult absent;
        absent.outcome = RunOutcome::absent;
        return absent;
    }
    return runProgram(*program, name, args, limit.value_or(host.toolLimit));
}

RunResult runProgram(const std::string& program, const std::string& name,
                     const std::vector<std::string>& args, std::chrono::milliseconds limit,
                     const std::vector<std::string>& extraEnv) {
    RunResult result;
    auto deadline = steady_clock::now() + limit;
    if (const auto budgetEnd = ToolBudget::end()) {
        // The collection's time is spent: not started, a failed run.
        if (*budgetEnd <= steady_clock::now()) {
            result.outcome = RunOutcome::budgetSpent;
            return result;
        }
        deadline = std::min(deadline, *budgetEnd);
    }

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        result.detail = errno;
        return result;
    }
    UniqueFd readEnd(fds[0]);
    UniqueFd writeEnd(fds[1]);

    int error = 0;
    const pid_t pid = spawn(program, name, args, extraEnv, writeEnd.get(), error);
    if (pid < 0) {
        if (error == ESHUTDOWN) {
            result.outcome = RunOutcome::stopped;
        } else {
            result.detail = error;
        }
        return result;
    }
    Child child(pid);
    writeEnd.reset();

    bool timedOut = false;
    char chunk[16384];
    for (;;) {
        const int ms = msLeft(deadline);
        if (ms == 0) {
            timedOut = true;
            break;
        }
        struct pollfd p {
            readEnd.get(), POLLIN, 0
        };
        const int ready = ::poll(&p, 1, ms);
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
    // closed its output and runs on): fail at once; Child kills the program
    // and its group and reaps on the way out.
    result.pid = pid;
    const auto failed = [&](RunOutcome why) {
        result.output.clear();
        // Killed by the way out of the service, not by its own fault.
        result.outcome = toolsEnded() ? RunOutcome::stopped : why;
        return result;
    };
    if (timedOut) return failed(RunOutcome::timedOut);
    int status = 0;
    if (!child.waitUntil(deadline, status)) return failed(RunOutcome::timedOut);
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (result.ok) {
        result.outcome = RunOutcome::ok;
    } else if (WIFSIGNALED(status)) {
        result.detail = WTERMSIG(status);
        failed(RunOutcome::signalled);
    } else {
        result.detail = WEXITSTATUS(status);
        failed(RunOutcome::exited);
    }
    return result;
}

bool toolsEnded() {
    Children& c = children();
    std::shared_lock gate(c.gate);
    return c.closed;
}

void killAllChildren() {
    Children& c = children();
    std::unique_lock gate(c.gate);
    c.closed = true;
    std::vector<struct pollfd> ending;
    {
        std::lock_guard lock(c.mutex);
        for (const pid_t pid : c.live) {
            killOne(pid);
            const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
            if (fd < 0) continue;
            try {
                ending.push_back({fd, POLLIN, 0});
            } catch (const std::bad_alloc&) {
                ::close(fd);  // killed all the same; only not waited for
            }
        }
    }
    // A killed process still has to be scheduled to die: wait (a second at
    // most) until each has ended, so none is seen running after the service.
    const auto deadline = steady_clock::now() + std::chrono::seconds(1);
    for (auto& p : ending) {
        while (::poll(&p, 1, msLeft(deadline)) < 0 && errno == EINTR) {
        }
        ::close(p.fd);
    }
}

}  // namespace hm::host
