// Ten thousand requests over all ten routes from 32 connections against an
// in-process server on a fixture host (stub tools, no real pauses). After
// the run, descriptors and threads are back where they were, resident
// memory grew by less than 2 MiB, and no child process is left.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

#include "api/routes.h"
#include "log/log.h"
#include "support.h"

namespace hm::test {
namespace {

using namespace std::chrono_literals;

size_t entries(const char* dir) {
    size_t n = 0;
    DIR* d = opendir(dir);
    while (const dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

long rssKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
    }
    return 0;
}

TEST(Soak, TenThousandRequestsLeaveNothingBehind) {
    // As the service does at start-up: one malloc arena for many short threads.
    mallopt(M_ARENA_MAX, 1);
    TempDir d;
    d.write("proc/meminfo", "MemTotal: 16318284 kB\nMemAvailable: 9000000 kB\n");
    d.write("proc/stat", "cpu  1 1 1 1 1\ncpu0 1 1 1 1 1\n");
    d.write("proc/cpuinfo", "model name : Soak\n");
    d.write("proc/loadavg", "0.1 0.2 0.3 1/1 1\n");
    d.write("proc/mounts", "/dev/sda1 / ext4 rw 0 0\n");
    d.write("proc/diskstats", "8 0 sda 1 0 100 0 1 0 50 0 0 0 0 0 0\n");
    d.write("proc/uptime", "1.5 1.0\n");
    d.write("proc/version", "Linux version soak\n");
    d.write("etc/os-release", "PRETTY_NAME=\"Soak OS\"\n");
    d.write("sys/class/net/eth0/statistics/rx_bytes", "1\n");
    d.write("sys/class/net/eth0/statistics/tx_bytes", "1\n");
    d.write("var/log/syslog", "one\ntwo\n");
    d.script("bin/ip", "echo '    inet 10.0.0.1/8'\n");
    d.script("bin/dpkg", "echo 'ii  a 1'\n");
    d.script("bin/ps", "echo 'root 1 0.0 0.1 1 2 ? S 10:00 0:00 init'\n");
    d.script("bin/journalctl", "echo 'a log line'\n");
    d.script("bin/docker", "echo name\n");
    d.script("bin/nvidia-smi", "echo 'GPU, 1, 1, 1, 1'\n");
    host::Host h = fixtureHost(d);

    const Listener listener;
    host::LatencyProbe probe;
    probe.hosts = {"127.0.0.1"};
    probe.ports = {std::to_string(listener.port)};

    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int oldLog = log::setDescriptor(quiet);
    {
        const http::Router router = api::makeRouter(h, probe);
        LocalServer server(api::serverOptions(router));

        const std::vector<std::string>& routes = kJsonRoutes;
        for (const auto& r : routes) ASSERT_EQ(fetch(server.port(), r).status, 200) << r;

        constexpr int kConnections = 32;
        // Requests spread over the routes from kConnections connections, each
        // reconnecting every 50 requests; bounded in time.
        const auto load = [&](int requests) {
            std::atomic<int> next{0}, failures{0};
            std::vector<std::thread> clients;
            const auto deadline = std::chrono::steady_clock::now() + 10min;
            for (int t = 0; t < kConnections; t++) {
                clients.emplace_back([&] {
                    auto c = std::make_unique<Client>(server.port());
                    int onThis = 0;
                    for (int i;
                         (i = next++) < requests && std::chrono::steady_clock::now() < deadline;) {
                        if (++onThis % 50 == 0) c = std::make_unique<Client>(server.port());
                        const auto r = c->get(routes[static_cast<size_t>(i) % routes.size()]);
                        if (r.status != 200) failures++;
                    }
                });
            }
            for (auto& t : clients) t.join();
            EXPECT_GE(next.load(), requests) << "the run hit its time bound";
            EXPECT_EQ(failures.load(), 0);
        };
        // The same traffic once at a small scale, so that "before" is a
        // server that has already served a burst at this concurrency.
        const size_t threadsIdle = entries("/proc/self/task");
        load(640);
        // Until the burst's handler threads have idled out (2 s after their
        // last task).
        waitUntil([&] { return entries("/proc/self/task") <= threadsIdle; }, 10s);
        const size_t fdsBefore = entries("/proc/self/fd");
        const size_t threadsBefore = entries("/proc/self/task");
        const long rssBefore = rssKiB();

        load(10000);

        // Closed connections and idle handler threads go within a few seconds.
        size_t fdsAfter = 0, threadsAfter = 0;
        for (int i = 0; i < 100; i++) {
            fdsAfter = entries("/proc/self/fd");
            threadsAfter = entries("/proc/self/task");
            if (fdsAfter <= fdsBefore && threadsAfter <= threadsBefore) break;
            std::this_thread::sleep_for(100ms);
        }
        const long rssAfter = rssKiB();
        std::printf("descriptors %zu -> %zu, threads %zu -> %zu, resident %ld KiB -> %ld KiB\n",
                    fdsBefore, fdsAfter, threadsBefore, threadsAfter, rssBefore, rssAfter);
        EXPECT_LE(fdsAfter, fdsBefore);
        EXPECT_LE(threadsAfter, threadsBefore);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // Sanitizer allocators hold freed memory in quarantine on purpose:
        // the resident figure only means something with the real allocator.
        EXPECT_LT(rssAfter - rssBefore, 2048);
#endif
        EXPECT_EQ(childCount(), 0);
    }
    log::setDescriptor(oldLog);
    ::close(quiet);
}

}  // namespace
}  // namespace hm::test
