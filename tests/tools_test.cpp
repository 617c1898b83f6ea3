// The command runner and the collectors that run tools, with stub programs
// placed on the search path of a fixture host.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <fstream>

#include "host/command.h"
#include "host/docker.h"
#include "host/gpu.h"
#include "support.h"

namespace hm::host {
namespace {

using test::childCount;
using test::fixtureHost;
using test::TempDir;
using namespace std::chrono_literals;

TEST(FindExecutable, SearchRules) {
    TempDir d;
    d.script("a/tool", "echo a\n");
    d.write("b/tool", "#!/bin/sh\necho b\n");  // not executable
    d.script("c/tool", "echo c\n");
    std::filesystem::create_directories(d.path() / "dir/tool");  // a directory is not a program
    const std::string a = d.str() + "/a", b = d.str() + "/b", c = d.str() + "/c",
                      dir = d.str() + "/dir";
    EXPECT_EQ(lookPath("tool", a).value(), a + "/tool");
    EXPECT_EQ(lookPath("tool", b + ":" + dir + ":" + c).value(), c + "/tool");
    EXPECT_FALSE(lookPath("tool", b).has_value());
    EXPECT_FALSE(lookPath("tool", "").has_value());
    EXPECT_FALSE(lookPath("missing", a + ":" + c).has_value());

    // A match in a relative directory counts as absent, even with a later absolute one.
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(d.path());
    EXPECT_FALSE(lookPath("tool", "a:" + c).has_value());
    EXPECT_EQ(lookPath("tool", ":" + c).value(), c + "/tool");
    std::filesystem::current_path(d.path() / "a");
    EXPECT_FALSE(lookPath("tool", ":" + c).has_value());  // empty entry is "." and holds it
    std::filesystem::current_path(cwd);
}

TEST(RunCommand, OutputStatusAndArguments) {
    TempDir d;
    Host h = fixtureHost(d);
    d.script("bin/args", "for a in \"$@\"; do printf '[%s]' \"$a\"; done\n");
    d.script("bin/errout", "echo oops >&2\nexit 0\n");
    d.script("bin/fail", "echo full answer\nexit 1\n");
    d.script("bin/stdin", "cat\n");
    d.script("bin/big", "head -c 300000 /dev/zero | tr '\\0' 'x'\n");
    d.script("bin/fds", "for f in /proc/$$/fd/*; do readlink $f; done\nexit 0\n");

    auto r = runCommand(h, "args", {"--sort=-%cpu", "{{.Names}}", "a b", "$HOME", "*"});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.output, "[--sort=-%cpu][{{.Names}}][a b][$HOME][*]");
    r = runCommand(h, "errout", {});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.output, "");
    r = runCommand(h, "fail", {});
    EXPECT_FALSE(r.ok);
    r = runCommand(h, "stdin", {});  // standard input is the null device: no hang
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.output, "");
    r = runCommand(h, "big", {}, 5s);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.output.size(), 300000u);
    EXPECT_FALSE(runCommand(h, "absent", {}).ok);

    // No descriptor of the service reaches the child, not even one opened
    // without close-on-exec.
    d.write("marker", "");
    const int leaked = ::open((d.str() + "/marker").c_str(), O_RDONLY);
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    r = runCommand(h, "fds", {});
    ::close(leaked);
    ::close(sock);
    EXPECT_TRUE(r.ok);
    EXPECT_NE(r.output.find("/dev/null"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("marker"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("socket:"), std::string::npos) << r.output;
    EXPECT_EQ(childCount(), 0);
}

TEST(RunCommand, TimeLimitKillsTheWholeGroupPromptly) {
    TempDir d;
    Host h = fixtureHost(d);
    d.write("pids", "");
    // Prints a full answer, then outlives its limit; a grandchild keeps the pipe open.
    d.script("bin/slow",
             "echo answer\n(sleep 30; echo late) &\necho $! >> " + d.str() + "/pids\nsleep 30\n");
    // Closes its output at once but keeps running past the limit.
    d.script("bin/quiet", "exec >/dev/null\nsleep 30\n");
    for (const char* name : {"slow", "quiet"}) {
        const auto start = std::chrono::steady_clock::now();
        const auto r = runCommand(h, name, {}, 300ms);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_FALSE(r.ok) << name;
        EXPECT_EQ(r.output, "") << name;
        EXPECT_GE(took, 290ms) << name;
        EXPECT_LT(took, 2s) << name;
    }
    EXPECT_EQ(childCount(), 0);
    std::ifstream pids(d.str() + "/pids");
    pid_t grandchild = 0;
    ASSERT_TRUE(pids >> grandchild);
    // Dead means gone or a zombie waiting for init to reap it.
    const auto alive = [](pid_t pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string p, comm, state;
        return static_cast<bool>(stat >> p >> comm >> state) && state != "Z";
    };
    EXPECT_FALSE(alive(grandchild)) << "the killed program's own child survived";
}

TEST(RunCommand, EveryRunHasALimitAndTheChildIsKilledEvenOutsideItsGroup) {
    TempDir d;
    Host h = fixtureHost(d);
    // Moves itself into its parent's process group, out of reach of a kill
    // of the group it was started in, then hangs.
    d.script(
        "bin/escape",
        "exec perl -MPOSIX -e 'POSIX::setpgid(0, getpgrp(getppid())) or exit 3; sleep 1000'\n");
    // Without a limit of its own, a run gets the host's tool limit.
    h.toolLimit = 300ms;
    const auto start = std::chrono::steady_clock::now();
    const auto r = runCommand(h, "escape", {});
    EXPECT_FALSE(r.ok);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 290ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_GT(r.pid, 0);
    EXPECT_EQ(childCount(), 0);
    EXPECT_NE(::kill(r.pid, 0), 0) << "the child outlived its limit";
}

TEST(RunCommand, AnIgnoredSigchldInheritedFromTheParentChangesNothing) {
    TempDir d;
    Host h = fixtureHost(d);
    d.script("bin/fail", "echo plausible\nexit 1\n");
    // The tool itself sees default actions, whatever the service has. It
    // reads its own status: a shell reading its own while it starts a child
    // may be caught with every signal blocked for the fork.
    d.script("bin/dispositions", "exec grep -E '^Sig(Ign|Blk)' /proc/self/status\n");
    struct sigaction old {};
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGCHLD, &ignore, &old);
    const auto failed = runCommand(h, "fail", {});
    sigaction(SIGCHLD, &old, nullptr);
    // With SIGCHLD ignored the kernel reaps the child, the wait fails, and
    // that is a failed run, not a success with the output as data.
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.output, "");

    struct sigaction oldUsr {};
    sigaction(SIGUSR1, &ignore, &oldUsr);
    sigset_t term, oldMask;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, &oldMask);
    const auto shown = runCommand(h, "dispositions", {});
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    sigaction(SIGUSR1, &oldUsr, nullptr);
    EXPECT_TRUE(shown.ok);
    // Only the classic signals are looked at: the realtime ones below 35 are
    // the C library's own business.
    unsigned long long blocked = ~0ull, ignored = ~0ull;
    ASSERT_EQ(std::sscanf(shown.output.c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx", &blocked, &ignored),
              2)
        << shown.output;
    EXPECT_EQ(blocked & 0x7fffffffull, 0u) << shown.output;
    EXPECT_EQ(ignored & 0x7fffffffull, 0u) << shown.output;
}

TEST(Docker, AbsentPresentAndFailingQueries) {
    TempDir d;
    const Host h = fixtureHost(d);
    auto s = readDockerStats(h);
    EXPECT_FALSE(s.Available);
    EXPECT_EQ(s.Version, "");
    EXPECT_TRUE(s.RunningNames.empty() && s.StoppedNames.empty() && s.ImageNames.empty());

    d.script("bin/docker",
             "case \"$*\" in\n"
             "'--version') echo '  Docker version 28.2.2, build e6534b4  ' ;;\n"
             "'ps --format {{.Names}}') printf 'web\\n\\n  db  \\nweb\\n' ;;\n"
             "'ps -a --filter status=exited --format {{.Names}}') printf 'old\\n' ;;\n"
             "'images --format {{.Repository}}:{{.Tag}}') "
             "printf 'nginx:latest\\n<none>:<none>\\nfoo:<none>\\n\\n' ;;\n"
             "*) exit 3 ;;\n"
             "esac\n");
    s = readDockerStats(h);
    EXPECT_TRUE(s.Available);
    EXPECT_EQ(s.Version, "Docker version 28.2.2, build e6534b4");
    EXPECT_EQ(s.RunningNames, (std::vector<std::string>{"web", "db", "web"}));
    EXPECT_EQ(s.Running, 3);
    EXPECT_EQ(s.StoppedNames, std::vector<std::string>{"old"});
    EXPECT_EQ(s.Stopped, 1);
    EXPECT_EQ(s.ImageNames, (std::vector<std::string>{"nginx:latest", "foo:<none>"}));
    EXPECT_EQ(s.ImageCount, 2);

    // The engine does not answer: the version is known, the lists stay empty.
    d.script("bin/docker", "[ \"$1\" = --version ] && { echo v1; exit 0; }\nsleep 30\n");
    const auto start = std::chrono::steady_clock::now();
    s = readDockerStats(h);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 12s);
    EXPECT_TRUE(s.Available);
    EXPECT_EQ(s.Version, "v1");
    EXPECT_EQ(s.Running + s.Stopped + s.ImageCount, 0);

    d.script("bin/docker", "[ \"$1\" = --version ] && exit 1\necho c1\n");
    s = readDockerStats(h);
    EXPECT_EQ(s.Version, "");
    EXPECT_EQ(s.Running, 1);
}

// The CLI's Go runtime gets one processor, unless the service was started
// with a GOMAXPROCS of its own; the rest of the environment is passed on.
TEST(Docker, QueriesRunWithOneProcessorUnlessTheServiceSetsIt) {
    TempDir d;
    const Host h = fixtureHost(d);
    d.script("bin/docker", "echo \"${GOMAXPROCS:-unset}/${HM_TEST_MARK:-unset}\"\n");
    ::unsetenv("GOMAXPROCS");
    ::setenv("HM_TEST_MARK", "kept", 1);
    auto s = readDockerStats(h);
    EXPECT_EQ(s.Version, "1/kept");
    EXPECT_EQ(s.ImageNames, std::vector<std::string>{"1/kept"});
    ::setenv("GOMAXPROCS", "4", 1);
    s = readDockerStats(h);
    ::unsetenv("GOMAXPROCS");
    ::unsetenv("HM_TEST_MARK");
    EXPECT_EQ(s.Version, "4/kept");
    EXPECT_EQ(s.RunningNames, std::vector<std::string>{"4/kept"});
    EXPECT_EQ(runCommand(h, "docker", {}).output, "unset/unset\n");  // other runs: as they were
}

TEST(GPU, RecordsAndFallbacks) {
    TempDir d;
    const Host h = fixtureHost(d);
    auto g = readGPU(h);
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].Status, "not_available");
    EXPECT_EQ(g[0].Name, "");

    d.script(
        "bin/nvidia-smi",
        "[ \"$1\" = --query-gpu=name,memory.total,memory.used,utilization.gpu,temperature.gpu ]"
        " && [ \"$2\" = --format=csv,noheader,nounits ] || exit 9\n"
        "printf 'NVIDIA A100, 40960, 1024, 12.345, 41\\nshort, 1, 2, 3\\n"
        "Tesla T4, 15360, [N/A], 37, 0, extra\\nRTX 4090, Ti, 24564, 100, 12.344, nan\\n'\n");
    g = readGPU(h);
    ASSERT_EQ(g.size(), 3u);
    EXPECT_EQ(g[0].Name, "NVIDIA A100");
    EXPECT_EQ(g[0].MemoryTotalMB, 40960);
    EXPECT_EQ(g[0].MemoryUsedMB, 1024);
    EXPECT_EQ(g[0].UtilizationPercent, 12.35);
    EXPECT_EQ(g[0].Temperature, 41);
    EXPECT_EQ(g[0].Status, "ok");
    EXPECT_EQ(g[1].MemoryUsedMB, 0);
    EXPECT_EQ(g[1].Temperature, 0);
    // A comma in the name shifts the pieces; "nan" gives no value without JSON form.
    EXPECT_EQ(g[2].Name, "RTX 4090");
    EXPECT_EQ(g[2].MemoryTotalMB, 0);
    EXPECT_EQ(g[2].UtilizationPercent, 100);
    EXPECT_EQ(g[2].Temperature, 12.344);

    d.script("bin/nvidia-smi", "echo 'only, four, pieces, here'\n");
    g = readGPU(h);
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].Status, "not_available");

    d.script("bin/nvidia-smi", "echo 'NVIDIA A100, 1, 2, 3, 4'\nexit 2\n");
    g = readGPU(h);
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].Status, "error");
    EXPECT_EQ(g[0].Name, "nvidia-smi");
}

}  // namespace
}  // namespace hm::host
