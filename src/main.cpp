// Start-up: read HOST and PORT, build the route table and the handler chain,
// write the start line, serve until the listener fails.

#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <string>

#include "api/handlers.h"
#include "http/server.h"
#include "log/log.h"

namespace {
// The variable's value, or the fallback when it is unset or empty.
std::string getenv(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return (v != nullptr && *v != '\0') ? v : fallback;
}
}  // namespace

int main() {
    // A client that goes away must not end the process through SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    // Handler threads come and go; one malloc arena per processor keeps the
    // resident size small after a burst.
    mallopt(M_ARENA_MAX, 2);
    // Every keep-alive dashboard holds a descriptor: allow as many as the
    // hard limit does, not the historical soft limit of 1024.
    struct rlimit files {};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    const std::string host = getenv("HOST", "0.0.0.0");
    const std::string port = getenv("PORT", "9292");

    hm::host::LatencyProbe probe;
    probe.hosts = hm::host::referenceHosts();
    const hm::http::Router router = hm::api::makeRouter(hm::host::Host::real(), probe);

    hm::http::Server server(hm::api::serverOptions(router));

    hm::log::print("server starting on http://" + host + ":" + port);
    std::string error = server.listen(host + ":" + port);
    if (error.empty()) error = server.serve();
    if (!error.empty()) {
        hm::log::print("server error: " + error);
        std::_Exit(1);
    }
    return 0;
}
