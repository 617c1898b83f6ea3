// Start-up: read HOST and PORT, build the route table and the handler chain,
// write the start line, serve until a termination signal arrives (a port
// that cannot be opened ends the process with status 1).

#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "api/routes.h"
#include "host/command.h"
#include "http/server.h"
#include "log/log.h"

namespace {
// The variable's value, or the fallback when it is unset or empty.
std::string getenv(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return (v != nullptr && *v != '\0') ? v : fallback;
}

// The signals that end the service. They are blocked in every thread and
// taken by one waiting thread, which ends the running tools first and then
// lets the signal end the process as its default action would (status 143
// for SIGTERM), so no tool outlives the service.
sigset_t endingSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

void endOnSignal() {
    const sigset_t set = endingSignals();
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    hm::host::killAllChildren();
    hm::log::flush(std::chrono::seconds(1));
    signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(sig);
    std::_Exit(128 + sig);  // not reached: the default action ends the process
}
const char kUsage[] =
    "Usage: hostmon [--help | --version]\n"
    "Serves this host's live condition over HTTP: JSON under /api/, Prometheus\n"
    "metrics on /metrics, a dashboard on /dashboard.\n"
    "Settings come from the environment: HOST (default 0.0.0.0) and PORT\n"
    "(default 9292). The log goes to standard error.\n";
}  // namespace

int main(int argc, char** argv) {
    // The two variables are the settings; the only arguments say what this is.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("hostmon %s\n", HOSTMON_VERSION);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc > 1) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    // Before any thread exists, so that every thread inherits the mask.
    const sigset_t ending = endingSignals();
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    std::thread(endOnSignal).detach();

    // A client that goes away must not end the process through SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    // A launcher that ignores SIGCHLD would make the kernel reap the tools
    // itself: their exit status would be lost and a failure taken as success.
    signal(SIGCHLD, SIG_DFL);
    // Handler threads come and go, and glibc gives a thread that finds the
    // arenas busy a new one (up to eight per processor) that is never given
    // back; two arenas keep the resident size small after a burst.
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
    const std::string error = server.listen(host + ":" + port);
    if (!error.empty()) {
        hm::log::print("server error: " + error);
        hm::host::killAllChildren();
        hm::log::flush(std::chrono::seconds(1));
        std::_Exit(1);
    }
    server.serve();  // until the ending signal, whose thread ends the process
    return 0;
}
