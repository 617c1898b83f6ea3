// Every endpoint through the real route table and middleware on a fixture
// host: status and exact body.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "api/routes.h"
#include "log/log.h"
#include "support.h"

namespace hm::api {
namespace {

using test::fetch;
using test::TempDir;

// Each test gets a fresh TempDir as the host root, a host whose sampling pauses run onPause_
// instead of waiting, 8 cores, a fake statfs, and a server started in SetUp over the real router.
class Endpoints : public ::testing::Test {
  protected:
    void SetUp() override {
        // Log output goes to /dev/null during the test, and TearDown restores the old descriptor.
        quiet_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        oldLog_ = log::setDescriptor(quiet_);
        host_ = test::fixtureHost(dir_, [this](std::chrono::milliseconds) {
            if (onPause_) onPause_();
        });
        host_.cores = 8;
        // The root mount ("dir_/") reports 1000 blocks with 250 free, and every other mount
        // reports 3 blocks with 2 free, all of 4096 bytes. f_bavail stays zero from the memset,
        // and setting statfsWorks_ to false makes each call fail with EACCES.
        host_.statfs = [this](const std::string& p, struct statfs* st) {
            if (!statfsWorks_) {
                errno = EACCES;
                return -1;
            }
            std::memset(st, 0, sizeof *st);
            st->f_bsize = 4096;
            st->f_blocks = p == dir_.str() + "/" ? 1000 : 3;
            st->f_bfree = p == dir_.str() + "/" ? 250 : 2;
            return 0;
        };
        probe_.hosts = {"name.invalid"};
        router_ = std::make_unique<http::Router>(makeRouter(host_, probe_));
        server_ = std::make_unique<test::LocalServer>(serverOptions(*router_));
    }
    void TearDown() override {
        // The server stops before the log descriptor is restored, so nothing it writes while
        // shutting down reaches the old log.
        server_.reset();
        log::setDescriptor(oldLog_);
        ::close(quiet_);
    }
    test::HttpResponse get(const std::string& path) { return fetch(server_->port(), path); }

    TempDir dir_;
    host::Host host_;
    host::LatencyProbe probe_;
    std::function<void()> onPause_;
    bool statfsWorks_ = true;
    std::unique_ptr<http::Router> router_;
    std::unique_ptr<test::LocalServer> server_;
    int quiet_ = -1;
    int oldLog_ = 2;
};

// Memory figures use kB times 1024. Total is 16709922816, freeBytes comes from MemAvailable
// (9216000000) and not MemFree, and used is the difference, 7493922816, which is 44.85 percent. An
// empty meminfo gives zeros with status 200, while a missing file gives 500.
TEST_F(Endpoints, Memory) {
    dir_.write("proc/meminfo",
               "MemTotal:       16318284 kB\nMemFree: 1 kB\nMemAvailable:    9000000 kB\n");
    auto r = get("/api/metrics/memory");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.body,
              "{\"data\":{\"totalBytes\":16709922816,\"usedBytes\":7493922816,"
              "\"freeBytes\":9216000000,\"usedPercent\":44.85}}\n");
    dir_.write("proc/meminfo", "");
    EXPECT_EQ(get("/api/metrics/memory").body,
              "{\"data\":{\"totalBytes\":0,\"usedBytes\":0,\"freeBytes\":0,\"usedPercent\":0}}\n");
    std::filesystem::remove(dir_.path() / "proc/meminfo");
    r = get("/api/metrics/memory");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "{\"error\":\"failed to read memory\"}\n");
}

TEST_F(Endpoints, CPU) {
    dir_.write("proc/cpuinfo", "processor\t: 0\nmodel name\t: AMD EPYC 7763 64-Core Processor\n");
    dir_.write("proc/stat", "cpu  1000 1000 1000 1000 0\ncpu0 100 100 100 100 0\n");
    dir_.write("proc/loadavg", "0.52 0.58 0.59 1/200 300\n");
    dir_.write("sys/class/hwmon/hwmon0/temp1_input", "47500\n");
    int pauses = 0;
    // The first pause changes only the aggregate line: total moves 4000 to 4200 and idle 1000 to
    // 1150, so 50 of 200 ticks are busy, 25 percent. The second pause changes only cpu0: 100 busy
    // out of 200 gives 50 percent.
    onPause_ = [&] {
        if (++pauses == 1) {
            dir_.write("proc/stat", "cpu  1050 1000 1000 1150 0\ncpu0 100 100 100 100 0\n");
        } else {
            dir_.write("proc/stat", "cpu  1050 1000 1000 1150 0\ncpu0 150 100 100 150 0\n");
        }
    };
    const auto r = get("/api/metrics/cpu");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body,
              "{\"data\":{\"model\":\"AMD EPYC 7763 64-Core Processor\",\"cores\":8,"
              "\"usagePercent\":25,\"loadAverages\":[0.52,0.58,0.59],\"temperature\":47.5,"
              "\"perCoreUsage\":[{\"core\":0,\"percent\":50}]}}\n");

    // A host without /proc: zeros, and the empty fields left out.
    TempDir bare;
    // Pointing root at an empty directory drops loadAverages, temperature and perCoreUsage from
    // the body.
    host_.root = bare.str();
    EXPECT_EQ(get("/api/metrics/cpu").body,
              "{\"data\":{\"model\":\"\",\"cores\":8,\"usagePercent\":0}}\n");
}

// The root mount has 1000 blocks of 4096 bytes, 4096000 in all, with 1024000 free and 75 percent
// used. /data has 3 blocks, 12288 bytes, with 2 free, 8192 bytes, and 33.33 percent used.
// freeBytes follows f_bfree.
TEST_F(Endpoints, Storage) {
    dir_.write("proc/mounts", "/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 /data xfs rw 0 0\n");
    auto r = get("/api/metrics/storage");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body,
              "{\"data\":[{\"mount\":\"/\",\"totalBytes\":4096000,\"usedBytes\":3072000,"
              "\"freeBytes\":1024000,\"usedPercent\":75},{\"mount\":\"/data\",\"totalBytes\":12288,"
              "\"usedBytes\":4096,\"freeBytes\":8192,\"usedPercent\":33.33}]}\n");
    statfsWorks_ = false;
    r = get("/api/metrics/storage");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "{\"error\":\"failed to read storage\"}\n");
}

TEST_F(Endpoints, Network) {
    dir_.write("sys/class/net/lo/statistics/rx_bytes", "5\n");
    dir_.write("sys/class/net/eth0/address", "02:42:ac:11:00:02\n");
    dir_.write("sys/class/net/eth0/statistics/rx_bytes", "1000\n");
    dir_.write("sys/class/net/eth0/statistics/tx_bytes", "10\n");
    dir_.script("bin/ip", "echo '    inet 10.1.2.3/24 brd 10.1.2.255 scope global eth0'\n");
    onPause_ = [&] { dir_.write("sys/class/net/eth0/statistics/rx_bytes", "2000\n"); };
    // lo is left out of the list, and the /24 prefix is cut from the ip output. A rise from 1000
    // to 2000 rx bytes across the pause is reported as an rxSpeed of 2000.
    EXPECT_EQ(get("/api/metrics/network").body,
              "{\"data\":[{\"name\":\"eth0\",\"ipAddress\":\"10.1.2.3\",\"macAddress\":"
              "\"02:42:ac:11:00:02\",\"rxBytes\":2000,\"txBytes\":10,\"rxSpeed\":2000,"
              "\"txSpeed\":0}]}\n");
    std::filesystem::remove_all(dir_.path() / "sys/class/net/eth0");
    // Once the only non-loopback interface is gone, the list is empty and not an error.
    EXPECT_EQ(get("/api/metrics/network").body, "{\"data\":[]}\n");
}

TEST_F(Endpoints, GPUAndDocker) {
    // Without nvidia-smi the list still holds one entry, with status not_available. The stub's
    // comma-separated line fills name, total memory, used memory and utilization.
    EXPECT_EQ(get("/api/metrics/gpu").body,
              "{\"data\":[{\"name\":\"\",\"memoryTotalMB\":0,\"memoryUsedMB\":0,"
              "\"utilizationPercent\":0,\"status\":\"not_available\"}]}\n");
    dir_.script("bin/nvidia-smi", "echo 'Tesla T4, 15360, 512, 37, 0'\n");
    EXPECT_EQ(get("/api/metrics/gpu").body,
              "{\"data\":[{\"name\":\"Tesla T4\",\"memoryTotalMB\":15360,\"memoryUsedMB\":512,"
              "\"utilizationPercent\":37,\"status\":\"ok\"}]}\n");
    EXPECT_EQ(get("/api/metrics/docker").body,
              "{\"data\":{\"available\":false,\"version\":\"\",\"running\":0,\"stopped\":0,"
              "\"imageCount\":0,\"runningNames\":[],\"stoppedNames\":[],\"imageNames\":[]}}\n");
}

TEST_F(Endpoints, SystemSummary) {
    dir_.write("proc/sys/kernel/hostname", "web-01\n");
    dir_.write("proc/version", "Linux version 6.1.0-18-amd64 #1 SMP\n");
    dir_.write("etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    dir_.write("proc/uptime", "3600.25 100.00\n");
    dir_.write("proc/meminfo", "MemTotal: 16777216 kB\n");
    for (const char* pid : {"1", "2", "300"})
        std::filesystem::create_directories(dir_.path() / "proc" / pid);
    dir_.write("sys/class/thermal/thermal_zone0/temp", "45000\n");
    dir_.write("proc/diskstats", "8 0 sda 1 0 10000 0 1 0 5000 0 0 0 0 0 0\n");
    dir_.write("sys/class/net/eth0/statistics/rx_bytes", "0\n");
    dir_.write("sys/class/net/eth1/statistics/rx_bytes", "0\n");
    dir_.write("var/log/syslog", "Dec 14 09:53:00 web-01 kernel: <ready> & \"ok\"\n");
    dir_.script("bin/dpkg", "printf 'ii  a 1\\nii  b 2\\nrc  c 3\\n'\n");
    dir_.script("bin/ps", "echo 'root 1 2.5 2.5 1 2 ? Ss 10:00 0:01 /sbin/init splash'\n");
    int pauses = 0;
    onPause_ = [&] {
        // Sectors read rise by 2048, and 2048 times 512 bytes is 1 MiB, giving diskReadSpeed 1.
        // Sectors written rise by 1000, which is 512000 bytes, about 0.49 MiB.
        if (++pauses == 1) {  // the disk window
            dir_.write("proc/diskstats", "8 0 sda 1 0 12048 0 1 0 6000 0 0 0 0 0 0\n");
        } else {  // the network window: 1 MiB/s and 0.5 MiB/s
            dir_.write("sys/class/net/eth0/statistics/rx_bytes", "524288\n");
            dir_.write("sys/class/net/eth1/statistics/rx_bytes", "262144\n");
        }
    };
    const auto r = get("/api/metrics/system");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(
        r.body,
        "{\"data\":{\"diskReadSpeed\":1,\"diskWriteSpeed\":0.49,\"hostname\":\"web-01\","
        "\"networkRxSpeed\":1.5,\"networkTxSpeed\":0,\"os\":{\"kernel\":"
        "\"Linux version 6.1.0-18-amd64 #1 SMP\",\"distro\":\"Debian GNU/Linux 12 (bookworm)\","
        "\"architecture\":\"amd64\"},\"packageCount\":2,\"packageManager\":\"dpkg (apt)\","
        "\"processCount\":3,\"systemLogs\":[\"Dec 14 09:53:00 web-01 kernel: "
        "\\u003cready\\u003e \\u0026 \\\"ok\\\"\"],\"temperature\":45,\"topProcesses\":"
        "[{\"pid\":1,\"name\":\"/sbin/init\",\"cpu\":2.5,\"memory\":2.5,\"memoryMB\":409.6,"
        "\"command\":\"/sbin/init splash\"}],\"uptimeSeconds\":3600.25}}\n");
    // Exactly two pauses happen, the disk window first and then the network window; swapping their
    // order would feed the wrong counters.
    EXPECT_EQ(pauses, 2);

    // A bare host: neutral values, [] for processes, [] for logs with no source.
    TempDir bare;
    host_.root = bare.str();
    host_.searchPath = bare.str() + "/bin";
    // On a bare host, distro falls back to "linux" and architecture stays "amd64".
    EXPECT_EQ(get("/api/metrics/system").body,
              "{\"data\":{\"diskReadSpeed\":0,\"diskWriteSpeed\":0,\"hostname\":\"\","
              "\"networkRxSpeed\":0,\"networkTxSpeed\":0,\"os\":{\"kernel\":\"\",\"distro\":"
              "\"linux\",\"architecture\":\"amd64\"},\"packageCount\":0,\"packageManager\":"
              "\"unknown\",\"processCount\":0,\"systemLogs\":[],\"temperature\":0,"
              "\"topProcesses\":[],\"uptimeSeconds\":0}}\n");
    bare.write("var/log/syslog", "");
    // A log file that exists but is empty gives null, while a host with no log file gives [].
    EXPECT_NE(get("/api/metrics/system").body.find("\"systemLogs\":null"), std::string::npos);
}

TEST_F(Endpoints, Latency) {
    const auto r = get("/api/metrics/latency");
    EXPECT_EQ(r.status, 200);
    // serverProcessTime varies from run to run, so any digits match; the unresolvable host's entry
    // is pinned to that exact string.
    const std::regex body(
        R"(\{"data":\{"external":\{"name\.invalid":"超时"\},"serverProcessTime":\d+\}\}\n)");
    EXPECT_TRUE(std::regex_match(r.body, body)) << r.body;
}

}  // namespace
}  // namespace hm::api
