// The service on a fixture host, for the browser tests: every route of the
// real route table (the dashboard included) over a scratch copy of a
// fixture directory, on 127.0.0.1. Prints "ready PORT SCRATCH" once it
// listens; the test changes files under SCRATCH to make a route fail (and
// puts stand-in tools in SCRATCH/stub-bin), and ends the server with SIGTERM.
//
//   hostmon_fixture_server FIXTURE_DIR [PORT]

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "api/routes.h"
#include "fixture_host.h"
#include "http/server.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: hostmon_fixture_server FIXTURE_DIR [PORT]\n";
        return 2;
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);

    hm::test::FixtureHost fh(argv[1]);
    // A tool the test puts in SCRATCH/stub-bin stands in for the fixture's.
    fh.host.searchPath = (fh.scratch() / "stub-bin").string() + ":" + fh.host.searchPath;
    hm::host::LatencyProbe probe;
    probe.hosts = hm::host::referenceHosts();
    // No network in tests: every lookup fails at once, so each host times out.
    probe.resolver = std::make_shared<hm::host::Resolver>(
        [](const std::string&) { return hm::host::Resolver::Addresses{}; });
    const auto router = hm::api::makeRouter(fh.host, probe);
    hm::http::Server server(hm::api::serverOptions(router));
    const std::string port = argc > 2 ? argv[2] : "0";
    if (const std::string err = server.listen("127.0.0.1:" + port); !err.empty()) {
        std::cerr << err << "\n";
        return 1;
    }
    std::printf("ready %u %s\n", server.port(), fh.scratch().c_str());
    std::fflush(stdout);
    std::thread([&server, set] {
        int sig;
        sigwait(&set, &sig);
        server.stop();
    }).detach();
    server.serve();
    return 0;
}
