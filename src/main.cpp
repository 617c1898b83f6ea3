// Start-up: read HOST, PORT and WEB_CONFIG (loading the access module only
// when a file is named), build the route table and the handler chain, write
// the start line, serve until a termination signal arrives (a file that does
// not load or a port that cannot be opened ends the process with status 1).

#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "access/loader.h"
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
    "Usage: hostmon [--help | --version | --hash-password]\n"
    "Serves this host's live condition over HTTP: JSON under /api/, Prometheus\n"
    "metrics on /metrics, a dashboard on /dashboard.\n"
    "Settings come from the environment: HOST (default 0.0.0.0), PORT\n"
    "(default 9292) and WEB_CONFIG (a web configuration file: TLS, users,\n"
    "extra headers, a rate limit, origin and host rules; none by default).\n"
    "--hash-password reads a password from standard input and prints its\n"
    "bcrypt hash for the file's basic_auth_users. The log goes to standard error.\n";

}  // namespace

namespace {
int serve();

// A start that cannot go on: the reason in the log, no tool left running,
// exit status 1. Builds no string of its own (start-up may have failed for
// want of memory).
[[noreturn]] void failStart(std::string_view prefix, std::string_view reason) {
    hm::log::printNoThrow(prefix, reason);
    hm::host::killAllChildren();
    hm::log::flush(std::chrono::seconds(1));
    std::_Exit(1);
}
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
    if (argc == 2 && std::strcmp(argv[1], "--hash-password") == 0) {
        return hm::access::hashPasswordCommand();
    }
    if (argc > 1) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    try {
        return serve();
    } catch (const std::exception& e) {
        // A thread or memory that start-up needs is not to be had (a process
        // or address-space limit): say what failed and stop.
        failStart("server error: start-up failed: ", e.what());
    }
}

namespace {

int serve() {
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

    const auto fail = [](const std::string& error) { failStart("server error: ", error); };

    // The web configuration, when one is named: loaded whole before the
    // port opens; a file that does not load stops the start.
    std::unique_ptr<hm::access::Module> accessModule;
    hm::api::Redaction redaction;
    hm::api::AccessLayer layer;
    if (const std::string path = getenv("WEB_CONFIG", ""); !path.empty()) {
        std::string error;
        accessModule = hm::access::openWebConfig(path, error);
        if (!accessModule) fail(error);
        layer = hm::api::accessLayer(*accessModule, redaction);
    }

    hm::host::LatencyProbe probe;
    probe.hosts = hm::host::referenceHosts();
    const hm::http::Router router = hm::api::makeRouter(hm::host::Host::real(), probe, redaction);

    hm::http::Server server(hm::api::serverOptions(router, layer));

    const char* scheme = layer.transport ? "https://" : "http://";
    hm::log::print(std::string("server starting on ") + scheme + host + ":" + port);
    if (const std::string error = server.listen(host + ":" + port); !error.empty()) fail(error);
    server.serve();  // until the ending signal, whose thread ends the process
    return 0;
}

}  // namespace
