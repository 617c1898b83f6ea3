// The Prometheus exposition: the node exporter's naming and exclusion
// rules, failing sources, content coding, and the service's own counters.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <regex>
#include <set>
#include <sstream>

#include "api/routes.h"
#include "api/compress.h"
#include "log/log.h"
#include "metrics/families.h"
#include "metrics/node.h"
#include "support.h"

namespace hm::test {
namespace {

// Decompresses a gzip stream for the tests: windowBits 15 + 16 tells zlib to expect a gzip header
// and trailer. Output is drained through a 64 KiB buffer for as long as inflate returns Z_OK. Any
// end other than Z_STREAM_END returns an empty string, and the equality checks that use the result
// then reject it. That covers a truncated stream, a corrupt one or a failed init.
std::string gunzip(const std::string& data) {
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK) return "";
    std::string out;
    char buf[65536];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    int rc;
    do {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buf, sizeof buf - z.avail_out);
    } while (rc == Z_OK);
    inflateEnd(&z);
    return rc == Z_STREAM_END ? out : "";
}

// Checks the default exclusions on disk, mount point and filesystem type names, then meminfo
// naming. There, parentheses become underscores and _bytes is appended only when the second
// argument is true.
TEST(NodeNames, ExclusionsAndMeminfoNamesAsTheNodeExporterHasThem) {
    const metrics::Settings& defaults = metrics::Settings::defaults();
    const auto excludedDisk = [&](const char* d) { return defaults.diskstats.ignored(d); };
    const auto excludedMountPoint = [&](const char* m) {
        return defaults.mountPointsExclude.matches(m);
    };
    const auto excludedFilesystemType = [&](const char* t) {
        return defaults.fsTypesExclude.matches(t);
    };
    // Partitions (sda1, nvme0n1p3) and ram, numbered loop and floppy devices are excluded; whole
    // disks stay, as do a bare loop and sdaa1.
    for (const char* d : {"ram0", "loop12", "fd0", "sda1", "hdb3", "vda2", "xvdf1", "nvme0n1p3"}) {
        EXPECT_TRUE(excludedDisk(d)) << d;
    }
    for (const char* d :
         {"sda", "vda", "nvme0n1", "zram0", "dm-0", "md127", "loop", "sdaa1", "mmcblk0"}) {
        EXPECT_FALSE(excludedDisk(d)) << d;
    }
    for (const char* m : {"/dev", "/dev/shm", "/proc", "/run", "/run/user/1000", "/sys/fs/cgroup",
                          "/mnt", "/mnt/usb", "/media/cd", "/var/lib/docker/overlay2/x"}) {
        EXPECT_TRUE(excludedMountPoint(m)) << m;
    }
    // Mount point prefixes stop at a path component: /devices stays though /dev goes, and
    // /var/lib/docker stays though paths under its overlay2 go. /srv/media also stays though
    // /media/cd goes.
    for (const char* m : {"/", "/home", "/devices", "/var/lib/docker", "/srv/media", "/boot/efi"}) {
        EXPECT_FALSE(excludedMountPoint(m)) << m;
    }
    EXPECT_TRUE(excludedFilesystemType("cgroup2"));
    EXPECT_TRUE(excludedFilesystemType("overlay"));
    EXPECT_FALSE(excludedFilesystemType("tmpfs"));
    EXPECT_FALSE(excludedFilesystemType("ext4"));

    EXPECT_EQ(metrics::meminfoMetricName("MemTotal", true), "node_memory_MemTotal_bytes");
    EXPECT_EQ(metrics::meminfoMetricName("Active(anon)", true), "node_memory_Active_anon_bytes");
    EXPECT_EQ(metrics::meminfoMetricName("HugePages_Total", false), "node_memory_HugePages_Total");
}

// Families are found by name however many there are (the index grows past
// its first size), in the order first named, and a later family of a name
// already there adds to it, also after the families were moved out whole.
TEST(Families, FoundByNameInTheOrderFirstNamed) {
    // A thousand names grow the index past its first size. The counter then named f999 joins the
    // existing family, which keeps its first help text and gains a second metric.
    metrics::Families out;
    for (int i = 0; i < 1000; i++) out.gauge("f" + std::to_string(i), "h", i);
    out.counter("f999", "other", 1);
    out.gauge("f0", "h", 2, {{"a", "b"}});
    metrics::Families more;
    more.gauge("f500", "h", 3);
    more.gauge("g", "h", 4);
    // Appending a taken set merges f500 into its existing family and adds g at the end, so only
    // one family is added, 1001 in all.
    out.append(more.take());
    ASSERT_EQ(out.all().size(), 1001u);
    for (int i : {0, 1, 500, 998, 999}) {
        const auto* f = out.find("f" + std::to_string(i));
        ASSERT_NE(f, nullptr) << i;
        // find returns the stored family itself, at the position where the name first appeared.
        EXPECT_EQ(f, &out.all()[static_cast<size_t>(i)]);
    }
    EXPECT_EQ(out.find("f0")->metric.size(), 2u);
    EXPECT_EQ(out.find("f500")->metric.size(), 2u);
    EXPECT_EQ(out.find("f999")->metric.size(), 2u);
    EXPECT_EQ(out.find("f999")->help, "h");
    EXPECT_EQ(out.find("g"), &out.all().back());
    EXPECT_EQ(out.find("f1000"), nullptr);
    // Moved out: nothing is found, and what is named again starts anew.
    const auto taken = out.take();
    EXPECT_EQ(out.find("f3"), nullptr);
    out.gauge("f3", "h", 5);
    ASSERT_EQ(out.all().size(), 1u);
    EXPECT_EQ(out.find("f3"), &out.all()[0]);
    EXPECT_EQ(out.find("f0"), nullptr);
}

// acceptsGzip reads tokens case-insensitively with their q-values. q=0 refuses gzip even beside a
// wildcard, an explicit gzip outranks a refused wildcard, and x-gzip counts as gzip. Any positive
// q accepts, even 0.001 with spaces around the semicolon.
TEST(Gzip, NegotiationFollowsAcceptEncoding) {
    const struct {
        const char* header;
        bool gzip;
    } cases[] = {
        {"gzip", true},
        {"gzip, deflate", true},
        {"deflate, GZIP;q=0.5", true},
        {"*", true},
        {"", false},
        {"deflate", false},
        {"gzip;q=0", false},
        {"gzip;q=0, *", false},
        {"*;q=0, gzip", true},
        {"identity", false},
        {"x-gzip", true},
        {"gzip ; q=0.001", true},
    };
    for (const auto& c : cases) EXPECT_EQ(api::acceptsGzip(c.header), c.gzip) << c.header;
    // A 100000-byte run of one letter must shrink below 1000 bytes and come back exactly.
    const std::string text(100000, 'x');
    const auto packed = api::gzip(text);
    ASSERT_TRUE(packed.has_value());
    EXPECT_LT(packed->size(), 1000u);
    EXPECT_EQ(gunzip(*packed), text);
}

// Serves /metrics from a scratch root holding only a small /proc/stat and /proc/meminfo, so
// collectors that need other files report failure.
class Exposition : public ::testing::Test {
  protected:
    void SetUp() override {
        // cpu0 spends 80 of its ticks idle and the series reads 0.8 seconds, so ticks are divided
        // by 100.
        service_.dir.write("proc/stat",
                           "cpu  10 0 10 80 0 0 0 0 0 0\ncpu0 10 0 10 80 0 0 0 0 0 0\n"
                           "btime 1700000000\nctxt 5\nprocesses 6\nintr 7 0\nprocs_running 1\n"
                           "procs_blocked 0\n");
        // MemTotal 1000 kB times 1024 gives the 1.024e+06 bytes checked below.
        service_.dir.write("proc/meminfo", "MemTotal: 1000 kB\nMemAvailable: 250 kB\n");
    }
    HttpResponse get(const std::string& headers = "", const std::string& method = "GET") {
        return service_.request(method, "/metrics", headers);
    }
    RoutedService service_;
};

TEST_F(Exposition, AMissingFileDropsItsSeriesAndReportsTheFailure) {
    const auto r = get();
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    // Floats as the Prometheus clients write them (Go's shortest 'g').
    EXPECT_NE(r.body.find("node_memory_MemTotal_bytes 1.024e+06\n"), std::string::npos);
    EXPECT_NE(r.body.find("node_cpu_seconds_total{cpu=\"0\",mode=\"idle\"} 0.8\n"),
              std::string::npos);
    EXPECT_NE(r.body.find("node_boot_time_seconds 1.7e+09\n"), std::string::npos);
    // No /proc/loadavg on this host: no load series at all, and the source says so.
    EXPECT_EQ(r.body.find("node_load1"), std::string::npos);
    EXPECT_NE(r.body.find("node_scrape_collector_success{collector=\"loadavg\"} 0\n"),
              std::string::npos);
    EXPECT_NE(r.body.find("node_scrape_collector_success{collector=\"meminfo\"} 1\n"),
              std::string::npos);
}

TEST_F(Exposition, GzipWhenAskedHeadAndPreflightAsEverywhere) {
    const auto plain = get();
    const auto packed = get("Accept-Encoding: gzip\r\n");
    ASSERT_EQ(packed.status, 200);
    EXPECT_EQ(packed.header("Content-Encoding"), "gzip");
    EXPECT_EQ(packed.header("Vary"), "Accept-Encoding");
    EXPECT_EQ(packed.header("Access-Control-Allow-Origin"), "*");
    // The gzip body must hold the same series as the plain one. Comparing names and labels only
    // allows for the values that change between two scrapes.
    const std::string text = gunzip(packed.body);
    // The same series (values of the clock and the service itself move).
    const auto names = [](const std::string& t) {
        std::set<std::string> out;
        std::istringstream in(t);
        for (std::string line; std::getline(in, line);) {
            // Keeps the text up to the last space, which is the series without its value.
            if (line.starts_with("node_")) out.insert(line.substr(0, line.rfind(' ')));
        }
        return out;
    };
    EXPECT_EQ(names(text), names(plain.body));
    EXPECT_FALSE(plain.has("Content-Encoding"));

    const auto head = get("Accept-Encoding: gzip\r\n", "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_GT(std::stoul(head.header("Content-Length")), 0u);
    const auto preflight = get("", "OPTIONS");
    EXPECT_EQ(preflight.status, 204);
    EXPECT_EQ(preflight.header("Access-Control-Allow-Origin"), "*");
}

TEST_F(Exposition, RequestsAreCountedByRouteAndCode) {
    fetch(service_.port(), "/api/metrics/memory");
    fetch(service_.port(), "/no/such/path");
    fetch(service_.port(), "/api//health");
    const std::string body = get().body;
    // Matches the counter line with the code and route labels in either order; group 2 is the
    // count, and an absent series counts 0.
    const auto count = [&](const std::string& route, const std::string& code) {
        const std::regex line("hostmon_http_requests_total\\{(code=\"" + code + "\",route=\"" +
                              route + "\"|route=\"" + route + "\",code=\"" + code +
                              "\")\\} (\\d+)");
        std::smatch m;
        return std::regex_search(body, m, line) ? std::stoi(m[2]) : 0;
    };
    EXPECT_GE(count("/api/metrics/memory", "200"), 1);
    EXPECT_GE(count("/", "200"), 1);
    // The doubled slash is expected to be counted under /api/health with a 301.
    EXPECT_GE(count("/api/health", "301"), 1);
    EXPECT_NE(
        body.find("hostmon_http_request_duration_seconds_bucket{route=\"/api/metrics/memory\""),
        std::string::npos);
}

}  // namespace
}  // namespace hm::test
