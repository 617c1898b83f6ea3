/*
 * Helpers for the integration tests. TempDir is a fixture tree that fixtureHost uses as the host
 * root and tool path. Client speaks raw HTTP/1.1 over loopback and keeps unread bytes between
 * responses. LocalServer runs an http::Server on its own thread on a kernel-chosen port.
 * ServiceProcess spawns the real binary and collects its stderr. RoutedService joins a fixture
 * host, the API router and a LocalServer, with the service log sent to /dev/null for its lifetime.
 */
#include "support.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <stdexcept>

#include "api/routes.h"
#include "log/log.h"

extern char** environ;

namespace hm::test {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "hostmon-test-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so the buffer must be writable; path_ is set only
    // after it succeeds.
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void TempDir::write(const std::string& relative, const std::string& content) const {
    const auto p = path_ / relative;
    std::filesystem::create_directories(p.parent_path());
    // Truncating means a second write to the same path replaces the fixture instead of appending
    // to it.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

void TempDir::script(const std::string& relative, const std::string& body) const {
    write(relative, "#!/bin/sh\n" + body);
    // The shebang added in front and mode 0755 let a stub be run by name like a real tool.
    std::filesystem::permissions(path_ / relative, std::filesystem::perms(0755));
}

// Names match case-insensitively and the first match wins. A missing header and an empty value
// both give "", so has() is the way to tell them apart.
std::string HttpResponse::header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
        if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    }
    return "";
}

bool HttpResponse::has(const std::string& name) const {
    for (const auto& [k, v] : headers) {
        if (strcasecmp(k.c_str(), name.c_str()) == 0) return true;
    }
    return false;
}

// A failed connect leaves the object with fd_ at -1 instead of throwing, so callers can poll for
// readiness by constructing clients.
Client::Client(unsigned short port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

Client::~Client() {
    if (fd_ >= 0) ::close(fd_);
}

void Client::send(const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE
        // ending the test; sending then stops, and read() sees the closed connection.
        const ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;
        off += static_cast<size_t>(n);
    }
}

// The timeout bounds the whole response, not each recv. Bytes past this response stay in pending_,
// so pipelined responses on one connection come out of successive calls.
HttpResponse Client::read(bool noBody, std::chrono::milliseconds timeout) {
    HttpResponse r;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Returns false on deadline, poll timeout or error, EOF or recv error; callers treat each of
    // these as "no more data".
    const auto fill = [&]() -> bool {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buf[65536];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return false;
        pending_.append(buf, static_cast<size_t>(n));
        return true;
    };
    size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
        // If the head never completes, the response comes back as constructed, with no status line
        // or headers.
        if (!fill()) return r;
    }
    const std::string head = pending_.substr(0, end);
    // The extra 4 removes the blank line, so pending_ starts at the body.
    pending_.erase(0, end + 4);
    size_t lineEnd = head.find("\r\n");
    r.statusLine = head.substr(0, lineEnd);
    // For "HTTP/1.1 200 OK", characters 9 to 11 are "200". The size check keeps a truncated status
    // line from reaching stoi.
    if (r.statusLine.size() >= 12) r.status = std::stoi(r.statusLine.substr(9, 3));
    // Parsing starts just after the status line; the last header line ends at npos because the
    // blank line was removed.
    while (lineEnd != std::string::npos) {
        const size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string line =
            head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        r.headers.emplace_back(line.substr(0, colon), value);
    }
    // These statuses carry no body. HEAD callers pass noBody because Content-Length then describes
    // the GET body that is not sent.
    if (noBody || r.status < 200 || r.status == 204 || r.status == 304) return r;
    if (r.has("Content-Length")) {
        const size_t len = std::stoul(r.header("Content-Length"));
        // If the peer closes early, the body is whatever arrived, shorter than Content-Length.
        while (pending_.size() < len) {
            if (!fill()) break;
        }
        r.body = pending_.substr(0, len);
        pending_.erase(0, std::min(len, pending_.size()));
    } else {
        // Without a length, the body runs until the peer closes or the deadline passes.
        while (fill()) {
        }
        r.body = std::move(pending_);
        pending_.clear();
    }
    return r;
}

HttpResponse Client::get(const std::string& target, const std::string& method) {
    send(method + " " + target + " HTTP/1.1\r\nHost: test\r\n\r\n");
    return read(method == "HEAD");
}

// True once recv reports EOF or an error. Data that arrives first is kept in pending_ rather than
// dropped; false means the deadline passed with the socket still open.
bool Client::closedWithin(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buf[4096];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return true;
        pending_.append(buf, static_cast<size_t>(n));
    }
}

// Each call opens its own connection, which closes when c goes out of scope.
HttpResponse fetch(unsigned short port, const std::string& target, const std::string& method) {
    Client c(port);
    return c.get(target, method);
}

LocalServer::LocalServer(http::ServerOptions options)
    : server_(std::make_unique<http::Server>(std::move(options))) {
    // Port 0 lets the kernel choose a free port, which is read back only after listen succeeds.
    const std::string err = server_->listen("127.0.0.1:0");
    if (!err.empty()) throw std::runtime_error(err);
    port_ = server_->port();
    // serve() blocks, so it runs here. The destructor calls stop() before join, because joining
    // first would wait forever.
    thread_ = std::thread([this] { server_->serve(); });
}

LocalServer::~LocalServer() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

// Binds port 0 to learn a free port, then closes the socket; the port is only known to be free at
// that moment.
unsigned short freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// The fourth field of /proc/<pid>/stat is the parent pid. Entries that are not processes fail to
// open and are not counted.
int childCount() {
    int n = 0;
    const std::string self = std::to_string(getpid());
    DIR* proc = opendir("/proc");
    while (const dirent* e = readdir(proc)) {
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        std::string pid, comm, state, ppid;
        if (stat >> pid >> comm >> state >> ppid && ppid == self) n++;
    }
    closedir(proc);
    return n;
}

// Never calls accept: connects succeed into the 4096-deep backlog, which gives a probe target that
// takes connections without any server code.
Listener::Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 4096);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
}

Listener::~Listener() {
    ::close(fd);
}

// The child's environment is the parent's minus HOST and PORT, with each key in env replacing the
// inherited one. Stdout goes to /dev/null and stderr to the pipe.
ServiceProcess::ServiceProcess(std::map<std::string, std::string> env, ServiceOptions options) {
    int fds[2];
    // O_CLOEXEC keeps the read end out of the child. dup2 onto descriptor 2 gives the child a copy
    // without that flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; e++) {
        const std::string entry = *e;
        const std::string key = entry.substr(0, entry.find('='));
        if (key == "HOST" || key == "PORT" || env.count(key) != 0) continue;
        envText.push_back(entry);
    }
    for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : envText) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = options.wrapper;
    // Any wrapper comes first, so posix_spawnp looks up the wrapper on PATH and the binary becomes
    // its argument.
    args.push_back(HOSTMON_BINARY);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    const int rc = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        throw std::runtime_error("spawn failed");
    }
    logFd_ = fds[0];
    if (options.drainLog) drainLog();
}

void ServiceProcess::drainLog() {
    // Calling it again while the reader runs does nothing.
    if (reader_.joinable()) return;
    reader_ = std::thread([this] {
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(logFd_, buf, sizeof buf);
            // read returns 0 only after every holder of the write end has exited.
            if (n <= 0) return;
            std::lock_guard lock(mutex_);
            logText_.append(buf, static_cast<size_t>(n));
        }
    });
}

// SIGKILL then waitpid reaps the child, so no zombie is left and the reader below reaches EOF.
ServiceProcess::~ServiceProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();  // ends at EOF once the service is gone
    if (logFd_ >= 0) ::close(logFd_);
}

// Ready means a TCP connect to the port succeeds; it retries every 20 ms until the deadline.
bool ServiceProcess::waitReady(unsigned short port, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        Client c(port);
        if (c.connected()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Returns -1 on timeout. A signal death maps to 128 plus the signal, for example SIGKILL (9) gives
// 137. pid_ is cleared so the destructor does not kill or wait again.
int ServiceProcess::waitExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            // All the service wrote is in the pipe: read it to the end.
            if (reader_.joinable()) reader_.join();
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

std::string ServiceProcess::log() {
    std::lock_guard lock(mutex_);
    return logText_;
}

std::vector<std::string> ServiceProcess::waitLogMessages(size_t count,
                                                         std::chrono::milliseconds timeout) {
    // The wait result is ignored: on timeout the caller gets the messages seen so far, possibly
    // fewer than count.
    waitUntil([&] { return logMessages(log()).size() >= count; }, timeout);
    return logMessages(log());
}

// done() is checked before the deadline, so a condition already true succeeds even with a zero
// timeout.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

namespace {
// The JSON routes as the service's own route table lists them.
std::vector<std::string> jsonRoutesOfTheTable() {
    // Default-constructed host and probe are enough here, because only each route's path and
    // answer kind are read.
    static const host::Host nowhere;
    static const host::LatencyProbe noProbe;
    std::vector<std::string> paths;
    for (const auto& route : api::routeTable(nowhere, noProbe)) {
        if (route.answers == api::Answers::json) paths.emplace_back(route.path);
    }
    return paths;
}
}  // namespace

// Built once when the test binary starts, from the same table the service routes by.
const std::vector<std::string> kJsonRoutes = jsonRoutesOfTheTable();

std::vector<std::string> logMessages(const std::string& log) {
    // Matches the 20-character "YYYY/MM/DD HH:MM:SS " prefix (4+1+2+1+2+1+2+1+2+1+2+1 characters),
    // which is stripped from each message.
    static const std::regex prefix(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        // Only whole lines: a long line may still be on its way through the pipe.
        const size_t nl = log.find('\n', start);
        if (nl == std::string::npos) break;
        std::string line = log.substr(start, nl - start);
        start = nl + 1;
        // Blank lines produce no message.
        if (line.empty()) continue;
        // Only the prefix goes through std::regex, which recurses per character.
        if (std::regex_match(line.substr(0, 20), prefix)) line = line.substr(20);
        out.push_back(line);
    }
    return out;
}

}  // namespace hm::test

namespace hm::test {
// Root and tool search path both point inside the temp dir, so every file read and tool run hits
// fixtures. Cores is fixed at 4 so figures do not depend on the machine.
host::Host fixtureHost(const TempDir& dir, std::function<void(std::chrono::milliseconds)> onPause) {
    host::Host h;
    h.root = dir.str();
    h.searchPath = dir.str() + "/bin";
    // With no callback, pauses return at once, so tests that would sleep take no time.
    h.sleep = onPause ? std::move(onPause) : [](std::chrono::milliseconds) {};
    h.cores = 4;
    return h;
}
}  // namespace hm::test

namespace hm::test {
RoutedService::RoutedService() {
    quiet_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Redirected before the router and server exist, so nothing they log reaches the test output.
    oldLog_ = log::setDescriptor(quiet_);
    host_ = fixtureHost(dir);
    router_ = std::make_unique<http::Router>(api::makeRouter(host_, probe_));
    server_ = std::make_unique<LocalServer>(api::serverOptions(*router_));
}

RoutedService::~RoutedService() {
    // The server is destroyed before the log descriptor is restored and /dev/null closed, so no
    // handler thread writes to a closed descriptor.
    server_.reset();
    log::setDescriptor(oldLog_);
    ::close(quiet_);
}

// Each extra header must end in CRLF; the CRLF appended after them ends the request head.
HttpResponse RoutedService::request(const std::string& method, const std::string& target,
                                    const std::string& headers) {
    Client c(server_->port());
    c.send(method + " " + target + " HTTP/1.1\r\nHost: t\r\n" + headers + "\r\n");
    return c.read(method == "HEAD");
}
}  // namespace hm::test
