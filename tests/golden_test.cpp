// Every route end to end on fixture hosts: one captured from a real machine
// (tests/fixtures/this-host, by scripts/capture-fixture.sh) and one built by
// hand with what that machine lacks (tests/fixtures/workstation). Each
// answer must equal its golden file byte for byte.
//
// A fixture directory holds root/ (the host's /proc, /sys and /etc), bin/
// (stub tools replaying recorded output from tools/), pauses/N/ (files
// that replace those of root/ at the N-th sampling pause of a request),
// statfs.tsv (mount point, block size, blocks, free, available), cores,
// and expected/ (the golden answers). scripts/update-golden.sh rewrites
// expected/ for review; a changed golden file is a changed answer.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "api/routes.h"
#include "fixture_host.h"
#include "recorded.h"
#include "log/log.h"
#include "support.h"

namespace hm::test {
namespace {

namespace fs = std::filesystem;

class Golden : public ::testing::TestWithParam<std::string> {};

// Every JSON route and an unknown path, against the golden files; with
// givenApart, the host's /proc, /sys and udev database are named apart from
// its root, as the command line's --path.* flags name them (answers must
// not change).
void expectEveryRouteAsRecorded(const fs::path& fixture, bool givenApart) {
    ASSERT_TRUE(fs::exists(fixture / "root")) << fixture;
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int oldLog = log::setDescriptor(quiet);

    FixtureHost fh(fixture);
    if (givenApart) {
        fh.host.procfs = (fh.scratch() / "proc").string();
        fh.host.sysfs = (fh.scratch() / "sys").string() + "/";
        fh.host.udevData = (fh.scratch() / "run/udev/data").string();
    }
    host::LatencyProbe probe;
    probe.hosts = host::referenceHosts();
    probe.resolver = std::make_shared<host::Resolver>(
        [](const std::string&) { return host::Resolver::Addresses{}; });
    const auto router = api::makeRouter(fh.host, probe);
    LocalServer server(api::serverOptions(router));

    std::vector<std::string> routes = kJsonRoutes;
    routes.push_back("/no/such/path");
    for (const std::string& route : routes) {
        fh.reset();
        // A source the fixture cannot give is named on a line of its own
        // (recordedForm); a fixture that gives them all has none.
        std::string name = route == "/" ? "index" : route.substr(1);
        std::replace(name.begin(), name.end(), '/', '_');
        expectRecorded(fixture / "expected" / (name + ".txt"),
                       recordedForm(fetch(server.port(), route)));
    }
    log::setDescriptor(oldLog);
    ::close(quiet);
}

TEST_P(Golden, EveryRouteAnswersAsRecorded) {
    expectEveryRouteAsRecorded(fs::path(HOSTMON_FIXTURES) / GetParam(), false);
}

TEST_P(Golden, TheSameAnswersWithTheHostsPathsGivenApart) {
    if (std::getenv("HOSTMON_UPDATE_GOLDEN") != nullptr) GTEST_SKIP();
    expectEveryRouteAsRecorded(fs::path(HOSTMON_FIXTURES) / GetParam(), true);
}

// The exposition less what no fixture fixes: the service's own process and
// request figures, the clock, and how long each collector took.
std::string normalizeExposition(const std::string& text, const std::string& root) {
    std::istringstream in(text);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        bool own = false;
        for (const char* prefix : {"process_", "hostmon_", "promhttp_"}) {
            for (const std::string& form :
                 {std::string(prefix), std::string("# HELP ") + prefix, std::string("# TYPE ") + prefix}) {
                own = own || line.starts_with(form);
            }
        }
        if (own) continue;
        // The textfiles' times are those of the checkout.
        if (line.starts_with("node_textfile_mtime_seconds{")) {
            line = line.substr(0, line.rfind(' ')) + " M";
        }
        // The fixture's scratch copy is a new directory each run.
        for (size_t at; !root.empty() && (at = line.find(root)) != std::string::npos;) {
            line.replace(at, root.size(), "ROOT");
        }
        if (line.starts_with("node_time_seconds ")) line = "node_time_seconds T";
        if (line.starts_with("node_time_zone_offset_seconds{"))
            line = "node_time_zone_offset_seconds Z";
        if (line.starts_with("node_scrape_collector_duration_seconds{")) {
            line = line.substr(0, line.rfind(' ')) + " D";
        }
        out += line + "\n";
    }
    return out;
}

TEST_P(Golden, TheExpositionAnswersAsRecorded) {
    const fs::path fixture = fs::path(HOSTMON_FIXTURES) / GetParam();
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int oldLog = log::setDescriptor(quiet);
    FixtureHost fh(fixture);
    host::LatencyProbe probe;
    // The fixture's own textfile directory, where the host keeps it.
    metrics::Settings settings = metrics::Settings::defaults();
    settings.textfileDirectory = (fh.scratch() / "var/lib/prometheus/node-exporter").string();
    api::Telemetry telemetry;
    telemetry.settings = &settings;
    const auto router = api::makeRouter(fh.host, probe, api::Redaction::none(), telemetry);
    LocalServer server(api::serverOptions(router));
    const auto r = fetch(server.port(), "/metrics");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    expectRecorded(fixture / "expected" / "metrics.txt",
                   normalizeExposition(r.body, fh.scratch().string()));
    log::setDescriptor(oldLog);
    ::close(quiet);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Golden, ::testing::Values("this-host", "workstation"),
                         [](const auto& info) {
                             std::string n = info.param;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

}  // namespace
}  // namespace hm::test
