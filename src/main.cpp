// Start-up: read the command line (the node exporter's flags) and, where it
// is silent, HOST, PORT and WEB_CONFIG (loading the access module only when
// a file is named), build the route table and the handler chain, write the
// start line, serve until a termination signal arrives (a bad flag, a file
// that does not load or a port that cannot be opened ends the process with
// status 1).

#include <fcntl.h>
#include <sys/mman.h>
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
#include <vector>

#include "access/loader.h"
#include "api/command_line.h"
#include "api/routes.h"
#include "api/shared_answers.h"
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
}  // namespace

namespace {
int serve(const hm::api::CommandLine& cl);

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
    std::string error;
    const auto cl = hm::api::parseCommandLine(argc, argv, error);
    if (!cl) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    switch (cl->action) {
        case hm::api::CommandLine::Action::version:
            std::printf("hostmon %s\n", HOSTMON_VERSION);
            return 0;
        case hm::api::CommandLine::Action::help:
            std::fputs(hm::api::helpText().c_str(), stdout);
            return 0;
        case hm::api::CommandLine::Action::hashPassword:
            return hm::access::hashPasswordCommand();
        case hm::api::CommandLine::Action::serve:
            break;
    }
    try {
        return serve(*cl);
    } catch (const std::exception& e) {
        // A thread or memory that start-up needs is not to be had (a process
        // or address-space limit): say what failed and stop.
        failStart("server error: start-up failed: ", e.what());
    }
}

namespace {

// The sockets systemd's socket activation hands over (LISTEN_FDS from
// descriptor 3, meant for this process by LISTEN_PID); none when absent.
std::vector<int> systemdSockets() {
    const std::string pid = getenv("LISTEN_PID", "");
    const std::string count = getenv("LISTEN_FDS", "");
    std::vector<int> fds;
    // Meant for this process alone: the tools it starts must not take them.
    unsetenv("LISTEN_PID");
    unsetenv("LISTEN_FDS");
    unsetenv("LISTEN_FDNAMES");
    if (pid != std::to_string(getpid()) || count.empty()) return fds;
    const int n = std::atoi(count.c_str());
    for (int fd = 3; fd < 3 + n; fd++) {
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        fds.push_back(fd);
    }
    return fds;
}

// Start-up ran code an idle service never runs again (the dynamic loader,
// the command line, the route table, the listeners, the libraries' own
// initialisation), and so does a burst of requests to the routes that
// collect; the kernel keeps each 64 KiB run of a file around a page it
// touched. Once started, and after each burst, the code of every file mapped
// executable (the executable and its libraries) is dropped from this
// process's page tables: what serving needs comes back at its first use and
// the rest stays in the page cache, for the kernel to keep or reclaim. Code
// mappings are read-only and never written (no text relocations), so every
// page reads back from its file as it was; nothing else is touched.
void dropCodePages() {
    FILE* maps = std::fopen("/proc/self/maps", "re");
    if (maps == nullptr) return;
    char line[4096];
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long start = 0, end = 0;
        char perms[5] = {};
        int path = 0;
        if (std::sscanf(line, "%lx-%lx %4s %*s %*s %*s %n", &start, &end, perms, &path) < 3) {
            continue;
        }
        // Executable, private, read-only, and mapped from a file.
        if (std::strcmp(perms, "r-xp") != 0 || path == 0 || line[path] != '/') continue;
        madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
    }
    std::fclose(maps);
}

int serve(const hm::api::CommandLine& cl) {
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
    // back, and malloc_trim cannot shrink the top of any arena but the
    // first: one arena for all. Threads mostly allocate from their own
    // cache, so they rarely meet on its lock (no difference measured in
    // CPU per request under 2000 concurrent connections).
    mallopt(M_ARENA_MAX, 1);
    // Every keep-alive dashboard holds a descriptor: allow as many as the
    // hard limit does, not the historical soft limit of 1024.
    struct rlimit files {};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    // The flags' addresses, or HOST and PORT of the environment.
    std::vector<std::string> addresses = cl.listenAddresses;
    if (addresses.empty() && !cl.systemdSocket) {
        addresses.push_back(getenv("HOST", "0.0.0.0") + ":" + getenv("PORT", "9292"));
    }

    const auto fail = [](const std::string& error) { failStart("server error: ", error); };

    // The web configuration, when one is named: loaded whole before the
    // port opens; a file that does not load stops the start.
    std::unique_ptr<hm::access::Module> accessModule;
    hm::api::Redaction redaction;
    hm::api::AccessLayer layer;
    if (const std::string path = cl.webConfig ? *cl.webConfig : getenv("WEB_CONFIG", "");
        !path.empty()) {
        std::string error;
        accessModule = hm::access::openWebConfig(path, error);
        if (!accessModule) fail(error);
        layer = hm::api::accessLayer(*accessModule, redaction);
    }

    hm::host::LatencyProbe probe;
    probe.hosts = hm::host::referenceHosts();
    // The host where the command line says it is (a container sees the
    // host's root at /host), for the JSON routes and the exposition alike.
    static hm::host::Host host = hm::host::Host::real();
    host.root = cl.rootfs;
    host.procfs = cl.procfs;
    host.sysfs = cl.sysfs;
    host.udevData = cl.udevData;
    host.statfsLimit = cl.mountTimeout;
    static hm::api::Telemetry telemetry;
    telemetry.path = cl.telemetryPath;
    telemetry.settings = &cl.settings;
    telemetry.maxRequests = cl.maxRequests;
    const hm::http::Router router = hm::api::makeRouter(host, probe, redaction, telemetry);

    hm::http::ServerOptions options = hm::api::serverOptions(router, layer);
    // A burst's sessions, buffers, collections and answers are freed when it
    // ends, but glibc keeps the freed memory in its arenas for the next
    // allocation: given back here, and the code the burst ran dropped, the
    // service returns to about its idle size.
    options.afterBurst = [] {
        malloc_trim(0);
        dropCodePages();
    };
    hm::http::Server server(std::move(options));
    // The collections run on threads of their own, which outlive the burst
    // that started them by their idle limit.
    hm::api::onCollectionThreadsGone([&server] { server.handlerThreadsGone(); });

    const char* scheme = layer.transport ? "https://" : "http://";
    for (const std::string& address : addresses) {
        hm::log::print(std::string("server starting on ") + scheme + address);
    }
    for (const std::string& warning : cl.warnings) hm::log::print(warning);
    for (const std::string& address : addresses) {
        if (const std::string error = server.listen(address); !error.empty()) fail(error);
    }
    if (cl.systemdSocket) {
        const std::vector<int> fds = systemdSockets();
        if (fds.empty()) fail("listen: --web.systemd-socket: no socket passed by systemd");
        for (const int fd : fds) {
            hm::log::print(std::string("server starting on ") + scheme + "systemd socket " +
                           std::to_string(fd));
            if (const std::string error = server.adopt(fd); !error.empty()) fail(error);
        }
    }
    dropCodePages();
    server.serve();  // until the ending signal, whose thread ends the process
    return 0;
}

}  // namespace
