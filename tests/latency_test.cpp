#include "host/latency.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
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
    const auto fixedStep = [](std::chrono::nanoseconds step) {
        auto t = std::make_shared<std::chrono::steady_clock::time_point>();
        return [t, step] {
            const auto now = *t;
            *t += step;
            return now;
        };
    };
    EXPECT_EQ(checkExternalLatency("127.0.0.1", 3s, {port}, fixedStep(40ms)), "40 ms");
    EXPECT_EQ(checkExternalLatency("127.0.0.1", 3s, {port}, fixedStep(1500900us)), "1500 ms");
    EXPECT_EQ(checkExternalLatency("127.0.0.1", 3s, {port}, fixedStep(1501ms)), "超时");
    EXPECT_EQ(checkExternalLatency("127.0.0.1", 3001ms, {port}, fixedStep(1501ms)), "超时");
    EXPECT_EQ(checkExternalLatency("127.0.0.1", 3003ms, {port}, fixedStep(1501ms)), "1501 ms");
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

TEST(Latency, WithoutAnyNetworkEveryReferenceHostTimesOutQuickly) {
    // A child in a network namespace of its own has no network at all.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        if (unshare(CLONE_NEWNET) != 0) _exit(77);
        const auto start = std::chrono::steady_clock::now();
        std::string text;
        for (const auto& [host, result] : readExternalLatencies())
            text += host + "=" + result + "\n";
        text += std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count());
        if (write(fds[1], text.data(), text.size()) < 0) _exit(1);
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no network namespaces here";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string expected;
    std::vector<std::string> hosts = referenceHosts();
    std::sort(hosts.begin(), hosts.end());
    for (const auto& h : hosts) expected += h + "=超时\n";
    ASSERT_EQ(text.substr(0, expected.size()), expected);
    EXPECT_LT(std::stol(text.substr(expected.size())), 2000);
}

}  // namespace
}  // namespace hm::host
