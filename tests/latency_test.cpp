#include "host/latency.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>

#include "support.h"

namespace hm::host {
namespace {

using namespace std::chrono_literals;

using test::Listener;

// A port on 127.0.0.1 that refuses connections.
unsigned short closedPort() {
    Listener l;
    const unsigned short p = l.port;
    return p;  // closed when l goes away
}

bool isMillis(const std::string& s) {
    return std::regex_match(s, std::regex(R"(\d+ ms)"));
}

TEST(Latency, PortsInOrder) {
    Listener open;
    const std::string port = std::to_string(open.port);
    const std::string refused = std::to_string(closedPort());
    EXPECT_TRUE(isMillis(checkExternalLatency("127.0.0.1", 3s, {port, "1"})));
    EXPECT_TRUE(isMillis(checkExternalLatency("localhost", 3s, {refused, port})));
    EXPECT_EQ(checkExternalLatency("127.0.0.1", 3s, {refused, refused}), "超时");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(checkExternalLatency("no-such-host.invalid", 3s, {port, port}), "超时");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(Latency, HalfTheLimitInWholeMilliseconds) {
    Listener open;
    const std::string port = std::to_string(open.port);
    // The probe's one clock: its first reading is the start, every later
    // reading (deadlines, the end) is one step on.
    const auto oneStep = [](std::chrono::nanoseconds step) {
        auto calls = std::make_shared<int>(0);
        return [calls, step] {
            return std::chrono::steady_clock::time_point{} + ((*calls)++ == 0 ? 0ns : step);
        };
    };
    EXPECT_EQ(checkExternalLatency("127.0.0.1", 3s, {port}, oneStep(40ms)), "40 ms");
    EXPECT_EQ(checkExternalLatency("127.0.0.1", 3s, {port}, oneStep(1500900us)), "1500 ms");
    EXPECT_EQ(checkExternalLatency("127.0.0.1", 3s, {port}, oneStep(1501ms)), "超时");
    EXPECT_EQ(checkExternalLatency("127.0.0.1", 3001ms, {port}, oneStep(1501ms)), "超时");
    EXPECT_EQ(checkExternalLatency("127.0.0.1", 3003ms, {port}, oneStep(1501ms)), "1501 ms");
}

TEST(Latency, DeadlinesFollowTheProbesClock) {
    // A lookup that never ends, and a probe clock that has already run past
    // every deadline: the probe gives up at once instead of waiting out the
    // limit in real time for each port.
    auto release = std::make_shared<std::promise<void>>();
    auto released = release->get_future().share();
    auto resolver = std::make_shared<Resolver>([released](const std::string&) {
        released.wait();
        return Resolver::Addresses{};
    });
    auto t = std::make_shared<std::chrono::steady_clock::time_point>();
    const Clock racing = [t] { return *t += 10s; };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(checkExternalLatency("stalled.example", 3s, {"80", "443"}, racing, resolver), "超时");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    release->set_value();
}

TEST(Latency, ProbesEveryHostUnderItsName) {
    Listener open;
    LatencyProbe probe;
    probe.hosts = {"127.0.0.1", "no-such-host.invalid", "localhost"};
    probe.ports = {std::to_string(open.port)};
    const auto out = readExternalLatencies(probe);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_TRUE(isMillis(out.at("127.0.0.1")));
    EXPECT_EQ(out.at("no-such-host.invalid"), "超时");
    EXPECT_TRUE(isMillis(out.at("localhost")));
    EXPECT_EQ(referenceHosts().size(), 3u);
}

TEST(Latency, AStalledResolverCostsOneLookupPerNameNotOnePerRequest) {
    // A resolver that blocks until released, counting the lookups that run.
    struct Gate {
        std::mutex mutex;
        std::condition_variable open;
        bool released = false;
        int running = 0;
        int most = 0;
    };
    auto gate = std::make_shared<Gate>();
    LatencyProbe probe;
    probe.hosts = {"a.example", "b.example", "c.example"};
    probe.limit = 100ms;
    probe.resolver = std::make_shared<Resolver>([gate](const std::string&) {
        std::unique_lock lock(gate->mutex);
        gate->most = std::max(gate->most, ++gate->running);
        gate->open.wait(lock, [&] { return gate->released; });
        gate->running--;
        return Resolver::Addresses{};
    });
    std::vector<std::thread> requests;
    for (int i = 0; i < 50; i++) {
        requests.emplace_back([&] {
            for (const auto& [host, text] : readExternalLatencies(probe)) EXPECT_EQ(text, "超时");
        });
    }
    for (auto& t : requests) t.join();
    {
        std::lock_guard lock(gate->mutex);
        EXPECT_LE(gate->most, 3);
        EXPECT_GE(gate->most, 1);
        gate->released = true;
    }
    gate->open.notify_all();
    // Once the resolver answers, the lookups end and a new request starts afresh.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (probe.resolver->inFlight() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(probe.resolver->inFlight(), 0u);
}

// Run by the test below in a fresh process inside a network namespace of
// its own; skipped when run any other way.
TEST(LatencyChild, ProbeTheReferenceHosts) {
    if (std::getenv("HOSTMON_PROBE_CHILD") == nullptr) GTEST_SKIP() << "helper of another test";
    LatencyProbe probe;
    probe.hosts = referenceHosts();
    const auto start = std::chrono::steady_clock::now();
    std::string text = "probe:";
    for (const auto& [host, result] : readExternalLatencies(probe))
        text += host + "=" + result + ";";
    text += std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count());
    std::printf("%s\n", text.c_str());
}

TEST(Latency, WithoutAnyNetworkEveryReferenceHostTimesOutQuickly) {
    // A freshly started copy of this test program in a network namespace of
    // its own has no network at all (a bare fork could inherit a lookup
    // thread's lock held inside the resolver).
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> args{"unshare", "--net", self,
                                  "--gtest_filter=LatencyChild.ProbeTheReferenceHosts"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env{"HOSTMON_PROBE_CHILD=1", "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "unshare", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    ASSERT_EQ(rc, 0);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    const size_t at = text.find("probe:");
    if (at == std::string::npos) GTEST_SKIP() << "no network namespaces here: " << text;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    std::string expected = "probe:";
    std::vector<std::string> hosts = referenceHosts();
    std::sort(hosts.begin(), hosts.end());
    for (const auto& h : hosts) expected += h + "=超时;";
    const std::string line = text.substr(at, text.find('\n', at) - at);
    ASSERT_EQ(line.substr(0, expected.size()), expected);
    EXPECT_LT(std::stol(line.substr(expected.size())), 2000);
}

}  // namespace
}  // namespace hm::host
