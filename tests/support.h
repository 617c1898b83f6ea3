#pragma once
// Shared test helpers: temporary fixture trees, stub programs, a raw HTTP
// client, an in-process server and a child-process server.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/server.h"

namespace hm::test {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    // Writes (creating parent directories) the file at a path relative to the root.
    void write(const std::string& relative, const std::string& content) const;
    // An executable shell script placed at relative (e.g. "bin/ip").
    void script(const std::string& relative, const std::string& body) const;

  private:
    std::filesystem::path path_;
};

struct HttpResponse {
    int status = 0;
    std::string statusLine;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string header(const std::string& name) const;  // "" when absent
    bool has(const std::string& name) const;
};

// A blocking client connection on 127.0.0.1.
class Client {
  public:
    explicit Client(unsigned short port);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return fd_ >= 0; }
    void send(const std::string& bytes);
    // Reads one response; for HEAD requests pass noBody.
    HttpResponse read(bool noBody = false,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30));
    HttpResponse get(const std::string& target, const std::string& method = "GET");
    // True when the server closed the connection (reads EOF or reset) within timeout.
    bool closedWithin(std::chrono::milliseconds timeout);
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
    std::string pending_;
};

// One request on a fresh connection.
HttpResponse fetch(unsigned short port, const std::string& target,
                   const std::string& method = "GET");

// A server started in this process on 127.0.0.1 with a free port.
class LocalServer {
  public:
    explicit LocalServer(http::ServerOptions options);
    ~LocalServer();
    unsigned short port() const { return port_; }
    http::Server* operator->() { return server_.get(); }

  private:
    std::unique_ptr<http::Server> server_;
    std::thread thread_;
    unsigned short port_ = 0;
};

struct ServiceOptions {
    // A command that starts the binary (appended as its last argument), e.g. prlimit.
    std::vector<std::string> wrapper;
    // Read the log as it comes; when false, nobody reads it until drainLog().
    bool drainLog = true;
};

// The built service binary run as a child process, its log captured.
class ServiceProcess {
  public:
    explicit ServiceProcess(std::map<std::string, std::string> env, ServiceOptions options = {});
    // Starts reading a log that was left unread.
    void drainLog();
    ~ServiceProcess();
    // Waits until the port accepts connections.
    bool waitReady(unsigned short port,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits for the process to exit; returns its exit status, or -1 on timeout.
    int waitExit(std::chrono::milliseconds timeout);
    // What the service wrote to standard error so far.
    std::string log();
    // The log's messages once it holds at least `count` of them, or what it
    // holds when the timeout passes (a loaded machine starts processes late).
    std::vector<std::string> waitLogMessages(size_t count,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(10));
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int logFd_ = -1;
    std::thread reader_;  // drains the log pipe so the service never blocks on it
    std::mutex mutex_;
    std::string logText_;
};

unsigned short freePort();

// Polls done every 5 ms until it holds or the timeout passes; whether it held.
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Children of this process that still exist (zombies included).
int childCount();

// A socket listening on 127.0.0.1; connections complete in the kernel's
// backlog without being accepted. Closed when it goes away.
struct Listener {
    Listener();
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    int fd = -1;
    unsigned short port = 0;
};

// The ten JSON routes, in the route table's order.
extern const std::vector<std::string> kJsonRoutes;

// Log lines with their time prefix removed; empty lines dropped.
std::vector<std::string> logMessages(const std::string& log);

}  // namespace hm::test

#include "host/host.h"
#include "host/latency.h"
#include "http/router.h"

namespace hm::test {
// A host whose root is the fixture tree, whose tools are its bin/ folder,
// and whose pause runs onPause instead of sleeping.
host::Host fixtureHost(const TempDir& dir,
                       std::function<void(std::chrono::milliseconds)> onPause = {});

// The real route table and handler chain in this process on a fixture
// tree (files written before or after start), with the log silenced.
class RoutedService {
  public:
    RoutedService();
    ~RoutedService();
    // One request on a fresh connection; extra header lines end in CRLF.
    HttpResponse request(const std::string& method, const std::string& target,
                         const std::string& headers = "");
    unsigned short port() const { return server_->port(); }

    TempDir dir;

  private:
    host::Host host_;
    host::LatencyProbe probe_;
    std::unique_ptr<http::Router> router_;
    std::unique_ptr<LocalServer> server_;
    int quiet_ = -1;
    int oldLog_ = 2;
};
}  // namespace hm::test
