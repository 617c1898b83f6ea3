// The service left running unattended: hung tools, a log nobody reads, an
// inherited ignored SIGCHLD, termination signals, and a descriptor limit.
// Each case drives the fault itself.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <regex>

#include "api/routes.h"
#include "host/host.h"
#include "host/storage.h"
#include "metrics/exposition.h"
#include "log/log.h"
#include "support.h"

namespace hm::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

size_t countEntries(const std::string& dir) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) n++;
    return n;
}

struct Usage {
    size_t threads = 0;
    int children = 0;
    size_t descriptors = 0;
    bool operator==(const Usage&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Usage& u) {
    return os << "{threads " << u.threads << ", children " << u.children << ", descriptors "
              << u.descriptors << "}";
}

Usage usage() {
    return {countEntries("/proc/self/task"), childCount(), countEntries("/proc/self/fd")};
}

// What the process's descriptors point at, to say which one a failure left.
std::string descriptorTargets() {
    std::string out;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        out += e.path().filename().string() + " -> " +
               std::filesystem::read_symlink(e.path(), ec).string() + "\n";
    }
    return out;
}

// The usage once it holds still for 300 ms (at most 5 s): a connection the
// client just closed is still open on the server's side until the server
// reads the end, later on a loaded machine.
Usage settledUsage() {
    const auto limit = Clock::now() + 5s;
    Usage last = usage();
    for (auto since = Clock::now(); Clock::now() - since < 300ms && Clock::now() < limit;) {
        std::this_thread::sleep_for(50ms);
        const Usage now = usage();
        if (!(now == last)) since = Clock::now();
        last = now;
    }
    return last;
}

// Whether pid names a process that still runs (a zombie waiting for init counts as ended).
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string p, comm, state;
    return static_cast<bool>(stat >> p >> comm >> state) && state != "Z";
}

TEST(Faults, HungToolsLeaveNoThreadChildOrDescriptorBehind) {
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int oldLog = log::setDescriptor(quiet);
    TempDir dir;
    host::Host h = fixtureHost(dir);
    h.toolLimit = 1s;  // the real host's is longer; the rule is the same
    dir.write("sys/class/net/eth0/address", "52:54:00:12:34:56\n");
    dir.write("sys/class/net/eth0/statistics/rx_bytes", "1\n");
    dir.write("sys/class/net/eth0/statistics/tx_bytes", "1\n");
    for (const char* tool : {"ip", "dpkg", "journalctl", "nvidia-smi", "docker", "ps"}) {
        dir.script(std::string("bin/") + tool, "exec /bin/sleep 1000\n");
    }
    host::LatencyProbe probe;
    const auto router = api::makeRouter(h, probe);
    LocalServer server(api::serverOptions(router));
    ASSERT_EQ(fetch(server.port(), "/api/health").status, 200);  // the log writer is up
    const Usage before = settledUsage();
    const std::string targetsBefore = descriptorTargets();

    // 50 polls on 50 connections; each client gives up after 2 s.
    const char* routes[] = {"/api/metrics/network", "/api/metrics/system", "/api/metrics/gpu",
                            "/api/metrics/docker"};
    const auto start = Clock::now();
    std::vector<std::unique_ptr<Client>> polls;
    for (int i = 0; i < 50; i++) {
        polls.push_back(std::make_unique<Client>(server.port()));
        polls.back()->send(std::string("GET ") + routes[i % 4] + " HTTP/1.1\r\nHost: t\r\n\r\n");
    }
    // The quick routes answer promptly while every tool hangs.
    Clock::duration slowest{};
    while (Clock::now() - start < 2s) {
        const auto t = Clock::now();
        EXPECT_EQ(fetch(server.port(), "/api/health").status, 200);
        slowest = std::max(slowest, Clock::now() - t);
        std::this_thread::sleep_for(100ms);
    }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Fifty thread starts cost a sanitizer build far more; still far below
    // the tool limit that a blocked health check would wait for.
    EXPECT_LT(slowest, 2s);
#else
    // A health check held behind a hung tool would wait at least the
    // fixture's 1 s tool limit.
    EXPECT_LT(slowest, 1s);
#endif
    polls.clear();

    // The longest chain of limits is docker's (the tool limit for the
    // version, then three 3 s list queries: 10 s); idle handler threads end
    // 2 s after their last task; then a second, and two more for the slow
    // process starts of sanitizer builds.
    const auto settled = start + 10s + 2s + 3s;
    Usage after = usage();
    while (!(after == before) && Clock::now() < settled) {
        std::this_thread::sleep_for(100ms);
        after = usage();
    }
    EXPECT_EQ(after, before) << "descriptors before:\n"
                             << targetsBefore << "after:\n"
                             << descriptorTargets();
    log::setDescriptor(oldLog);
    ::close(quiet);
}

TEST(Faults, TerminationSignalEndsTheToolsFirst) {
    TempDir dir;
    dir.script("bin/journalctl", "echo $$ >> " + dir.str() + "/pids\nexec /bin/sleep 1000\n");
    const unsigned short port = freePort();
    ServiceProcess s(
        {{"HOST", "127.0.0.1"}, {"PORT", std::to_string(port)}, {"PATH", dir.str() + "/bin"}});
    ASSERT_TRUE(s.waitReady(port));
    std::vector<std::unique_ptr<Client>> summaries;
    for (int i = 0; i < 20; i++) {
        summaries.push_back(std::make_unique<Client>(port));
        summaries.back()->send("GET /api/metrics/system HTTP/1.1\r\nHost: t\r\n\r\n");
    }
    // The summaries in flight share one collection, which reaches its
    // journal run after its 1.5 s of sampling.
    std::vector<pid_t> pids;
    const auto deadline = Clock::now() + 10s;
    while (pids.empty() && Clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
        pids.clear();
        std::ifstream in(dir.str() + "/pids");
        for (pid_t p; in >> p;) pids.push_back(p);
    }
    ASSERT_EQ(pids.size(), 1u);
    ASSERT_EQ(::kill(s.pid(), SIGTERM), 0);
    // The summaries whose tool was killed are not answered as if it had
    // answered: 503, or the connection closes with the service.
    for (auto& c : summaries) {
        const auto r = c->read(false, 5s);
        EXPECT_NE(r.status, 200) << r.body;
    }
    EXPECT_EQ(s.waitExit(5s), 128 + SIGTERM);
    for (const pid_t p : pids) EXPECT_FALSE(running(p)) << "tool " << p << " outlived the service";
}

TEST(Faults, ALogNobodyReadsFreezesNothingAndLosesOnlyWhatItCounts) {
    const unsigned short port = freePort();
    ServiceOptions options;
    options.drainLog = false;
    ServiceProcess s({{"HOST", "127.0.0.1"}, {"PORT", std::to_string(port)}}, options);
    ASSERT_TRUE(s.waitReady(port));
    // Long paths, so that 10 000 lines overflow the pipe and the 1 MiB queue.
    const std::string pad(200, 'p');
    const auto path = [&](int i) {
        char num[16];
        std::snprintf(num, sizeof num, "%06d", i);
        return "/n/" + std::string(num) + "/" + pad;
    };
    {
        Client c(port);
        for (int i = 0; i < 10000; i++) {
            const auto r = c.get(path(i));
            ASSERT_EQ(r.status, 200) << i;
        }
    }
    s.drainLog();
    // Until the writer has emptied its queue into the pipe: the later lines
    // must find room, so that they follow the drop note instead of being
    // dropped themselves.
    const auto settled = [&] {
        const size_t before = s.log().size();
        std::this_thread::sleep_for(100ms);
        return s.log().size() == before;
    };
    ASSERT_TRUE(waitUntil(settled, 10s));
    {
        Client c(port);
        for (int i = 10000; i < 10010; i++) ASSERT_EQ(c.get(path(i)).status, 200);
    }
    std::vector<std::string> lines;
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
        lines = logMessages(s.log());
        if (!lines.empty() && lines.back().rfind("GET " + path(10009) + " ", 0) == 0) break;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "server starting on http://127.0.0.1:" + std::to_string(port));
    const std::regex request(R"(GET /n/(\d{6})/p+ \S+)");
    const std::regex dropped(R"(log: (\d+) lines dropped)");
    int expect = 0;
    int notes = 0;
    for (size_t i = 1; i < lines.size(); i++) {
        std::smatch m;
        if (std::regex_match(lines[i], m, dropped)) {
            notes++;
            expect += std::stoi(m[1]);
            continue;
        }
        ASSERT_TRUE(std::regex_match(lines[i], m, request)) << lines[i];
        ASSERT_EQ(std::stoi(m[1]), expect) << "line " << i;  // in order, the gap counted
        expect++;
    }
    EXPECT_EQ(expect, 10010);
    EXPECT_EQ(notes, 1);
}

TEST(Faults, AnIgnoredSigchldFromTheLauncherDoesNotTurnFailuresIntoSuccess) {
    TempDir dir;
    // Plausible figures, then a failing exit.
    dir.script("bin/nvidia-smi", "echo 'Tesla T4, 15360, 0, 0, 35'\nexit 1\n");
    const unsigned short port = freePort();
    ServiceOptions options;
    options.wrapper = {"/bin/sh", "-c", "trap '' CHLD; exec \"$0\""};
    ServiceProcess s(
        {{"HOST", "127.0.0.1"}, {"PORT", std::to_string(port)}, {"PATH", dir.str() + "/bin"}},
        options);
    ASSERT_TRUE(s.waitReady(port));
    EXPECT_EQ(fetch(port, "/api/metrics/gpu").body,
              "{\"data\":[{\"name\":\"nvidia-smi\",\"memoryTotalMB\":0,\"memoryUsedMB\":0,"
              "\"utilizationPercent\":0,\"status\":\"error\"}]}\n");
}

// The service started with 64 descriptors. (The sanitizer runtimes open
// files of their own, memory maps and the symbolizer, and report false
// faults when the process has none left: the tests that use it skip there.)
ServiceOptions atDescriptorLimit() {
    ServiceOptions options;
    options.wrapper = {"prlimit", "--nofile=64:64"};
    return options;
}

TEST(Faults, AcceptFailuresBackOffAndServingResumesWhenDescriptorsFree) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "not meaningful under a sanitizer at a descriptor limit of 64";
#endif
    const unsigned short port = freePort();
    ServiceProcess s({{"HOST", "127.0.0.1"}, {"PORT", std::to_string(port)}}, atDescriptorLimit());
    ASSERT_TRUE(s.waitReady(port));
    std::vector<std::unique_ptr<Client>> held;
    for (int i = 0; i < 200; i++) held.push_back(std::make_unique<Client>(port));
    // The retry delays the log announces, in order.
    const auto delays = [&] {
        static const std::regex line(R"(http: Accept error: .+; retrying in (\d+)(ms|s))");
        std::vector<std::chrono::milliseconds> out;
        for (const auto& l : logMessages(s.log())) {
            std::smatch m;
            if (!std::regex_match(l, m, line)) continue;
            const long n = std::stol(m[1]);
            out.emplace_back(m[2] == "s" ? n * 1000 : n);
        }
        return out;
    };
    // Until the back-off has reached its cap (5 ms doubling: from the ninth
    // retry on, 1 s), within the 5 s header deadline that would free them.
    ASSERT_TRUE(waitUntil([&] { return delays().size() >= 10; }, 4500ms)) << s.log();
    const auto seen = delays();
    EXPECT_EQ(seen.front(), 5ms);
    for (size_t i = 1; i < seen.size(); i++) {
        EXPECT_EQ(seen[i], std::min(seen[i - 1] * 2, std::chrono::milliseconds(1s))) << i;
    }
    // A descriptor freed ends the wait: the next client is served before
    // the pending 1 s retry would have come round.
    held.clear();
    const auto t = Clock::now();
    Client c(port);
    const auto r = c.get("/api/health");
    EXPECT_EQ(r.status, 200);
    EXPECT_LT(Clock::now() - t, 1s);
}

// Idle keep-alive clients holding every descriptor do not lock new clients
// out: the longest idle make room, as nginx does.
TEST(Faults, IdleConnectionsMakeRoomWhenDescriptorsRunOut) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "not meaningful under a sanitizer at a descriptor limit of 64";
#endif
    const unsigned short port = freePort();
    ServiceProcess s({{"HOST", "127.0.0.1"}, {"PORT", std::to_string(port)}}, atDescriptorLimit());
    ASSERT_TRUE(s.waitReady(port));
    // Twice as many clients as the service has descriptors, each idle after
    // one answer; every one is answered in turn.
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 128; i++) {
        idle.push_back(std::make_unique<Client>(port));
        idle.back()->send("GET /api/health HTTP/1.1\r\nHost: t\r\n\r\n");
        ASSERT_EQ(idle.back()->read(false, 3s).status, 200) << "client " << i << "\n" << s.log();
    }
    // The first clients were the ones let go.
    EXPECT_TRUE(idle.front()->closedWithin(1s));
    EXPECT_FALSE(idle.back()->closedWithin(100ms));
    EXPECT_EQ(idle.back()->get("/api/health").status, 200);
}

// The tool runs of one collection share one budget: with every tool hung,
// the routes that run several answer within it, not after the sum of
// their limits (the system route took 53.6 s, the network route 0.5 s plus
// 10 s per interface).
TEST(Faults, EveryToolHungTheRoutesAnswerWithinTheirBudget) {
    RoutedService service;
    for (const std::string tool : {"ps", "dpkg", "journalctl", "ip", "docker"}) {
        service.dir.script("bin/" + tool, "exec /bin/sleep 1000\n");
    }
    for (const char* nic : {"eth0", "eth1", "wlan0"}) {
        service.dir.write(std::string("sys/class/net/") + nic + "/address", "02:00:00:00:00:01\n");
    }
    const auto start = Clock::now();
    auto system = std::async(std::launch::async,
                             [&] { return service.request("GET", "/api/metrics/system"); });
    auto network = std::async(std::launch::async,
                              [&] { return service.request("GET", "/api/metrics/network"); });
    auto docker = std::async(std::launch::async,
                             [&] { return service.request("GET", "/api/metrics/docker"); });
    for (auto* answer : {&system, &network, &docker}) EXPECT_EQ(answer->get().status, 200);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, host::kCollectionBudget);  // the tools did hang
    EXPECT_LT(took, host::kCollectionBudget + 2s);
}

// A mount whose statistics call hangs (a dead network filesystem) is skipped
// after the limit, by the storage route and the exposition alike, holds one
// thread in all however often it is asked for, and is taken again once the
// call returns.
TEST(Faults, AHungMountHoldsOneThreadAndIsSkippedUntilItAnswers) {
    TempDir dir;
    const std::string mounts =
        "/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 /srv/share ext4 rw 0 0\n/dev/sdc1 /srv/data ext4 rw 0 0\n";
    dir.write("proc/mounts", mounts);
    dir.write("proc/1/mounts", mounts);
    host::Host h = fixtureHost(dir);
    h.statfsLimit = 300ms;
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    auto hungCalls = std::make_shared<std::atomic<int>>(0);
    h.statfs = [gate, hungCalls](const std::string& p, struct statfs* st) {
        if (p.ends_with("/srv/share")) {
            (*hungCalls)++;
            gate.wait();
        }
        *st = {};
        st->f_bsize = 4096;
        st->f_blocks = 1000;
        st->f_bfree = 500;
        return 0;
    };
    const auto mountsOf = [](const auto& storage) {
        std::vector<std::string> out;
        for (const auto& m : storage.value) out.push_back(m.Mount);
        return out;
    };
    // The calls of one request go to a worker together: the one after the
    // hung mount is made by another worker once the hung one is given up.
    const std::vector<std::string> healthy{"/", "/srv/data"};
    auto start = Clock::now();
    EXPECT_EQ(mountsOf(host::readAllStorage(h)), healthy);
    EXPECT_GE(Clock::now() - start, 300ms);
    std::this_thread::sleep_for(50ms);  // the healthy mount's call has ended
    // The hung call holds its worker; the healthy mounts' next calls take
    // the other one, which stays idle for the calls after them.
    EXPECT_EQ(mountsOf(host::readAllStorage(h)), healthy);
    const size_t held = countEntries("/proc/self/task");
    // Known to be stuck now: skipped at once, by both sides.
    start = Clock::now();
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(mountsOf(host::readAllStorage(h)), healthy);
    }
    const std::string exposition = metrics::serialize(metrics::collect(h));
    EXPECT_LT(Clock::now() - start, 300ms);
    EXPECT_NE(exposition.find(
                  "node_filesystem_device_error{device=\"/dev/sdb1\",fstype=\"ext4\",mountpoint="
                  "\"/srv/share\"} 1"),
              std::string::npos)
        << exposition;
    EXPECT_EQ(exposition.find("node_filesystem_size_bytes{device=\"/dev/sdb1\""), std::string::npos);
    EXPECT_EQ(hungCalls->load(), 1);
    // No thread more for the later calls: none waits on the hung mount, and
    // the healthy mount's calls run on an idle worker. (Fewer is fine: an
    // idle worker an earlier test left may end meanwhile.)
    EXPECT_LE(countEntries("/proc/self/task"), held);

    // The call returns: its thread joins the idle ones, none is added, and
    // the mount is back once that thread has put its answer down (on a
    // loaded machine a little after the release: asked again for up to 2 s).
    release.set_value();
    std::vector<std::string> back;
    for (const auto until = Clock::now() + 2s; Clock::now() < until; std::this_thread::sleep_for(10ms)) {
        back = mountsOf(host::readAllStorage(h));
        if (back.size() == 3) break;
    }
    EXPECT_EQ(back, (std::vector<std::string>{"/", "/srv/share", "/srv/data"}));
    EXPECT_LE(countEntries("/proc/self/task"), held);
}

// Sends one request on each of `n` connections at once and waits (up to
// 15 s in all) for every connection to answer or close. Counts by status;
// 0 for a connection closed without an answer or still open at the end.
std::map<int, int> concurrentRequests(unsigned short port, const std::string& target, int n) {
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < n; i++) {
        clients.push_back(std::make_unique<Client>(port));
        if (clients.back()->connected()) {
            clients.back()->send("GET " + target + " HTTP/1.1\r\nHost: t\r\n\r\n");
        }
    }
    std::map<int, int> statuses;
    std::vector<std::string> got(clients.size());
    std::vector<bool> done(clients.size(), false);
    const auto deadline = Clock::now() + 15s;
    size_t left = clients.size();
    while (left > 0 && Clock::now() < deadline) {
        std::vector<pollfd> fds;
        std::vector<size_t> which;
        for (size_t i = 0; i < clients.size(); i++) {
            if (done[i]) continue;
            fds.push_back({clients[i]->fd(), POLLIN, 0});
            which.push_back(i);
        }
        if (::poll(fds.data(), fds.size(), 200) <= 0) continue;
        for (size_t k = 0; k < fds.size(); k++) {
            if (fds[k].revents == 0) continue;
            const size_t i = which[k];
            char buf[8192];
            const ssize_t r = ::recv(fds[k].fd, buf, sizeof buf, MSG_DONTWAIT);
            if (r > 0) got[i].append(buf, static_cast<size_t>(r));
            // The status line is enough to count; the body is not read whole.
            const bool line = got[i].find("\r\n") != std::string::npos;
            if (r > 0 && !line) continue;
            done[i] = true;
            left--;
            statuses[line && got[i].size() > 12 ? std::atoi(got[i].c_str() + 9) : 0]++;
        }
    }
    statuses[0] += static_cast<int>(left);
    return statuses;
}

// Under an address-space limit, running out of memory answers 503 or closes
// the connection concerned; the service lives on, answers again once the
// burst is over (a listener whose accept was dropped in the middle is
// revived), and still ends as told. Where start-up itself
// cannot get its threads or memory, it says so and exits 1. The limits
// swept cover both on this kind of machine.
TEST(Faults, OutOfMemoryIsAnsweredNotACrash) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer runtimes reserve terabytes of address space";
#endif
    int pressed = 0;  // runs in which the service served and ran out of memory
    for (int mib = 28; mib <= 44; mib += 2) {
        SCOPED_TRACE(std::to_string(mib) + " MiB");
        const unsigned short port = freePort();
        ServiceOptions options;
        options.wrapper = {"prlimit", "--as=" + std::to_string(mib << 20)};
        ServiceProcess s({{"HOST", "127.0.0.1"}, {"PORT", std::to_string(port)}}, options);
        if (!s.waitReady(port, 3s)) {
            EXPECT_EQ(s.waitExit(5s), 1);
            bool said = false;
            for (const auto& l : logMessages(s.log())) {
                said = said || l.rfind("server error: start-up failed: ", 0) == 0;
            }
            EXPECT_TRUE(said) << s.log();
            continue;
        }
        for (const char* target : {"/api/metrics/system", "/api/metrics/cpu", "/"}) {
            for (const auto& [status, count] : concurrentRequests(port, target, 500)) {
                EXPECT_TRUE(status == 200 || status == 503 || status == 0)
                    << target << ": " << count << " answered " << status;
            }
        }
        if (!running(s.pid())) {
            // The port listens before the I/O threads start: a start that
            // then cannot get them ends as any failed start does.
            const int status = s.waitExit(1s);
            const std::string log = s.log();
            if (status == 1 && log.find("server error: start-up failed: ") != std::string::npos) {
                continue;
            }
            ADD_FAILURE() << "the service ended, status " << status << "; its log ends:\n"
                          << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
            continue;
        }
        // Once the burst is over (its collections end within their budget),
        // the service answers again.
        EXPECT_TRUE(waitUntil([&] { return fetch(port, "/api/health").status == 200; },
                              host::kCollectionBudget + 10s));
        pressed += s.log().find("std::bad_alloc") != std::string::npos;
        // And it still ends as told, not by an abort on the way out.
        ASSERT_EQ(::kill(s.pid(), SIGTERM), 0);
        EXPECT_EQ(s.waitExit(10s), 128 + SIGTERM) << s.log().substr(0, 4000);
    }
    // The sweep must have reached the paths it is about.
    EXPECT_GT(pressed, 0);
}

}  // namespace
}  // namespace hm::test
