#pragma once
// The HTTP/1.1 server: accepts connections, reads each request header within
// a deadline, runs the handler chain (away from the I/O threads when the
// request may block), and writes the whole answer. Requests on one
// connection are answered in order; connections are independent.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "http/types.h"

namespace hm::http {

struct ServerOptions {
    Handler handler;
    // Whether a request may block; such requests run on a pool thread.
    std::function<bool(const Request&)> blocking;
    std::chrono::milliseconds headerTimeout = std::chrono::seconds(5);
    size_t headerLimit = 1u << 20;
    unsigned ioThreads = 0;  // 0: one per processor
};

class Server {
  public:
    explicit Server(ServerOptions options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Opens the listener on "host:port". Returns the error text on failure.
    std::string listen(const std::string& address);
    // The port actually bound (useful when listening on port 0).
    unsigned short port() const;
    // Serves until stop(); returns the error that ended serving, or "" after stop().
    std::string serve();
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A listen port: decimal digits (a leading '+' allowed) from 0 to 65535, or a
// TCP service name known to the system; nullopt for anything else.
std::optional<unsigned short> resolvePort(const std::string& text);

// Splits "host:port" the way listen addresses are written: a host holding
// colons must be in brackets. Returns the error text, or "" on success.
std::string splitHostPort(const std::string& address, std::string& host, std::string& port);

}  // namespace hm::http
