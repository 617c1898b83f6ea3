// Answers built while a source was broken: the body is the route's exact
// fallback (recorded in tests/fixtures/workstation/degraded/, one file per
// case, with the X-Degraded line after the status line), the field names
// exactly the sources broken, a tool that is not installed is no failure,
// the log says each change of a source's state once, and /metrics says it
// in hostmon_source_up and in the collectors' own success gauges.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "api/routes.h"
#include "fixture_host.h"
#include "recorded.h"
#include "log/log.h"
#include "support.h"

namespace hm::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kFixture = fs::path(HOSTMON_FIXTURES) / "workstation";

// The workstation fixture (it has every tool and file) served through the
// real route table, with stand-in tools searched before the fixture's own.
class Broken {
  public:
    explicit Broken(const std::string& logFile = "/dev/null") : fh_(kFixture) {
        logFd_ = ::open(logFile.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        oldLog_ = log::setDescriptor(logFd_);
        fixtureTools_ = fh_.host.searchPath;
        heal();
        // A hung tool is given up on soon (docker's list queries keep
        // their own 3 s).
        fh_.host.toolLimit = 300ms;
        router_ = std::make_unique<http::Router>(api::makeRouter(fh_.host, probe_));
        server_ = std::make_unique<LocalServer>(api::serverOptions(*router_));
    }
    ~Broken() {
        server_.reset();
        log::setDescriptor(oldLog_);
        ::close(logFd_);
    }

    // Back to the healthy fixture.
    void heal() {
        fh_.afterPause = nullptr;
        fh_.reset();
        fs::remove_all(stubs_.path() / "bin");
        fs::remove_all(stubs_.path() / "installed");
        fs::create_directories(stubs_.path() / "bin");
        fh_.host.searchPath = (stubs_.path() / "bin").string() + ":" + fixtureTools_;
    }
    // Breaks the host's files now and again after every sampling pause.
    void files(std::function<void(const fs::path& root)> change) {
        const fs::path root = fh_.scratch();
        change(root);
        fh_.afterPause = [change, root] { change(root); };
    }
    // A stand-in for a tool: runs shell lines first, then the fixture's
    // own tool for whatever they let through.
    void tool(const std::string& name, const std::string& lines) const {
        stubs_.script("bin/" + name, lines + "\nexec " + fixtureTools_ + "/" + name + " \"$@\"\n");
    }
    // The host without these tools: the fixture's others only.
    void uninstall(const std::set<std::string>& names) {
        const fs::path only = stubs_.path() / "installed";
        fs::create_directories(only);
        for (const auto& e : fs::directory_iterator(fixtureTools_)) {
            if (!names.contains(e.path().filename())) {
                fs::create_symlink(e.path(), only / e.path().filename());
            }
        }
        fh_.host.searchPath = only.string();
    }
    HttpResponse get(const std::string& target) { return fetch(server_->port(), target); }
    host::Host& host() { return fh_.host; }

  private:
    FixtureHost fh_;
    TempDir stubs_;
    std::string fixtureTools_;
    host::LatencyProbe probe_;
    std::unique_ptr<http::Router> router_;
    std::unique_ptr<LocalServer> server_;
    int logFd_ = -1;
    int oldLog_ = 2;
};

void empty(const fs::path& file) {
    std::ofstream(file, std::ios::trunc);
}
// A link to itself: open fails with ELOOP, whoever runs the test (root
// reads a file whatever its mode).
void unreadable(const fs::path& file) {
    fs::remove(file);
    fs::create_symlink(file.filename(), file);
}

struct Case {
    const char* name;
    const char* route;
    std::function<void(Broken&)> breakIt;
    const char* degraded;  // the field expected, "" for none
};

TEST(Degraded, TheBodyIsTheFallbackAndTheFieldNamesExactlyWhatBroke) {
    const std::vector<Case> cases = {
        {"cpu-stat-missing", "/api/metrics/cpu",
         [](Broken& b) { b.files([](const fs::path& r) { fs::remove(r / "proc/stat"); }); },
         "proc-stat=ENOENT"},
        {"cpu-cpuinfo-empty-loadavg-unreadable", "/api/metrics/cpu",
         [](Broken& b) {
             b.files([](const fs::path& r) {
                 empty(r / "proc/cpuinfo");
                 unreadable(r / "proc/loadavg");
             });
         },
         "proc-cpuinfo=empty, proc-loadavg=ELOOP"},
        {"memory-meminfo-empty", "/api/metrics/memory",
         [](Broken& b) { b.files([](const fs::path& r) { empty(r / "proc/meminfo"); }); },
         "proc-meminfo=empty"},
        {"storage-mounts-missing", "/api/metrics/storage",
         [](Broken& b) { b.files([](const fs::path& r) { fs::remove(r / "proc/mounts"); }); },
         "proc-mounts=ENOENT"},
        {"network-interfaces-hidden", "/api/metrics/network",
         [](Broken& b) { b.files([](const fs::path& r) { fs::remove_all(r / "sys/class/net"); }); },
         "sys-class-net=ENOENT"},
        {"network-ip-absent", "/api/metrics/network", [](Broken& b) { b.uninstall({"ip"}); }, ""},
        {"network-ip-fails", "/api/metrics/network", [](Broken& b) { b.tool("ip", "exit 1"); },
         "ip=exit-1"},
        {"gpu-smi-fails", "/api/metrics/gpu", [](Broken& b) { b.tool("nvidia-smi", "exit 1"); },
         "nvidia-smi=exit-1"},
        {"gpu-smi-absent", "/api/metrics/gpu", [](Broken& b) { b.uninstall({"nvidia-smi"}); }, ""},
        {"docker-ps-hung", "/api/metrics/docker",
         [](Broken& b) {
             b.tool("docker", R"([ "$*" = "ps --format {{.Names}}" ] && exec /bin/sleep 1000)");
         },
         "docker-ps=timeout"},
        {"docker-images-killed", "/api/metrics/docker",
         [](Broken& b) { b.tool("docker", R"([ "$1" = images ] && kill -9 $$)"); },
         "docker-images=signal-9"},
        {"docker-absent", "/api/metrics/docker", [](Broken& b) { b.uninstall({"docker"}); }, ""},
        {"system-tools-absent", "/api/metrics/system",
         [](Broken& b) {
             b.uninstall({"ps", "rpm", "journalctl", "ip"});
         },
         ""},
        {"system-many", "/api/metrics/system",
         [](Broken& b) {
             b.tool("ps", "exit 1");
             b.tool("rpm", "exec /bin/sleep 1000");
             b.tool("journalctl", "exit 3");
             b.files([](const fs::path& r) {
                 empty(r / "proc/diskstats");
                 fs::remove(r / "etc/os-release");
             });
         },
         "rpm=timeout, proc-diskstats=empty, ps=exit-1, journalctl=exit-3, os-release=ENOENT"},
    };
    Broken b;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        b.heal();
        c.breakIt(b);
        const auto r = b.get(c.route);
        EXPECT_EQ(r.header("X-Degraded"), c.degraded);
        // Readable across origins when present; no field added otherwise.
        EXPECT_EQ(r.header("Access-Control-Expose-Headers"), *c.degraded ? "X-Degraded" : "");
        expectRecorded(kFixture / "degraded" / (std::string(c.name) + ".txt"), recordedForm(r));
    }
}

size_t countOf(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

// A tool that hangs for a day writes two lines, not one per request.
TEST(Degraded, TheLogSaysOnceWhenASourceFailsAndOnceWhenItRecovers) {
    TempDir dir;
    const fs::path logFile = dir.path() / "log";
    std::ofstream(logFile).close();
    Broken b(logFile.string());
    // Known to answer before the test starts, whatever an earlier test left
    // (which may log that it recovered): what follows is counted.
    ASSERT_EQ(b.get("/api/metrics/gpu").status, 200);
    ASSERT_TRUE(waitUntil([&] { return countOf(slurp(logFile), "GET /api/metrics/gpu") == 1; }));
    const size_t before = slurp(logFile).size();

    b.host().toolLimit = 20ms;
    b.tool("nvidia-smi", "exec /bin/sleep 1000");
    for (int i = 0; i < 100; i++) {
        const auto r = b.get("/api/metrics/gpu");
        ASSERT_EQ(r.header("X-Degraded"), "nvidia-smi=timeout");
    }
    b.host().toolLimit = 5s;
    b.heal();
    for (int i = 0; i < 10; i++) EXPECT_FALSE(b.get("/api/metrics/gpu").has("X-Degraded"));
    // Every request's own line is written after its source lines.
    ASSERT_TRUE(waitUntil([&] { return countOf(slurp(logFile), "GET /api/metrics/gpu") == 111; }));
    const std::string log = slurp(logFile).substr(before);
    EXPECT_EQ(countOf(log, "source nvidia-smi failing: timeout\n"), 1u) << log;
    EXPECT_EQ(countOf(log, "source nvidia-smi recovered\n"), 1u) << log;
    EXPECT_LT(log.find("failing"), log.find("recovered"));
    EXPECT_EQ(countOf(log, "source "), 2u) << log;
}

double sample(const std::string& exposition, const std::string& series) {
    const size_t at = exposition.find("\n" + series + " ");
    if (at == std::string::npos) return -1;
    return std::strtod(exposition.c_str() + at + series.size() + 2, nullptr);
}

// The exposition's collectors fail on an empty file as on a missing one,
// and each source the JSON routes read has its gauge.
TEST(Degraded, MetricsSayWhichSourcesAndCollectorsFailed) {
    Broken b;
    const auto success = [](const char* collector) {
        return std::string("node_scrape_collector_success{collector=\"") + collector + "\"}";
    };
    struct FileCase {
        const char* collector;
        std::function<void(const fs::path&)> breakIt;
    };
    const std::vector<FileCase> files = {
        {"diskstats", [](const fs::path& r) { empty(r / "proc/diskstats"); }},
        {"os", [](const fs::path& r) { empty(r / "etc/os-release"); }},
        {"filesystem",
         [](const fs::path& r) {
             for (const char* f : {"proc/1/mounts", "proc/self/mounts", "proc/mounts"}) {
                 if (fs::exists(r / f)) empty(r / f);
             }
         }},
        {"meminfo", [](const fs::path& r) { unreadable(r / "proc/meminfo"); }},
        {"loadavg", [](const fs::path& r) { empty(r / "proc/loadavg"); }},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.collector);
        b.heal();
        EXPECT_EQ(sample(b.get("/metrics").body, success(f.collector)), 1);
        b.files(f.breakIt);
        EXPECT_EQ(sample(b.get("/metrics").body, success(f.collector)), 0);
    }

    b.heal();
    b.tool("docker", R"([ "$1" = images ] && exit 1)");
    b.files([](const fs::path& r) { fs::remove(r / "proc/stat"); });
    EXPECT_EQ(b.get("/api/metrics/docker").header("X-Degraded"), "docker-images=exit-1");
    EXPECT_EQ(b.get("/api/metrics/cpu").header("X-Degraded"), "proc-stat=ENOENT");
    auto text = b.get("/metrics").body;
    EXPECT_EQ(sample(text, "hostmon_source_up{source=\"docker-images\"}"), 0) << text;
    EXPECT_EQ(sample(text, "hostmon_source_up{source=\"docker-ps\"}"), 1);
    EXPECT_EQ(sample(text, "hostmon_source_up{source=\"proc-stat\"}"), 0);
    b.heal();
    b.get("/api/metrics/docker");
    text = b.get("/metrics").body;
    EXPECT_EQ(sample(text, "hostmon_source_up{source=\"docker-images\"}"), 1);
    EXPECT_EQ(sample(text, "hostmon_source_up{source=\"proc-stat\"}"), 0);  // not read since
}

}  // namespace
}  // namespace hm::test
