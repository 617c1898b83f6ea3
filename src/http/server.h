#pragma once
// The HTTP/1.1 server: accepts connections, reads each request header within
// a deadline, runs the handler chain (away from the I/O threads when the
// request may block), and writes the whole answer. Requests on one
// connection are answered in order; connections are independent.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "http/types.h"

namespace hm::http {

class Transport;

struct ServerOptions {
    Handler handler;
    // Whether a request may block; such requests run on a pool thread.
    std::function<bool(const Request&)> blocking;
    // Every wait on a client is bounded. The header: 5 s from its first byte
    // (from acceptance on a new connection, where it bounds a TLS handshake
    // too). A body: all of it within 10 s of its header. An answer: written
    // within 30 s (a client that does not read). Between keep-alive requests:
    // 120 s, longer than any dashboard's or scraper's interval.
    std::chrono::milliseconds headerTimeout = std::chrono::seconds(5);
    std::chrono::milliseconds bodyTimeout = std::chrono::seconds(10);
    std::chrono::milliseconds writeTimeout = std::chrono::seconds(30);
    std::chrono::milliseconds idleTimeout = std::chrono::seconds(120);
    size_t headerLimit = 1u << 20;
    unsigned ioThreads = 0;  // 0: one per processor
    // Fill Request::peer (one getpeername per connection).
    bool peerAddress = false;
    // Run once a burst of connections is over (they were 16 at once and are
    // back to 2): what the burst made is gone by then, and the memory it
    // used can be given back. Run once more when the handler threads the
    // burst started have ended (see Server::handlerThreadsGone). On an I/O
    // or a handler thread, possibly on two at once; must not throw.
    std::function<void()> afterBurst;
    // What an accepted connection runs over; plain TCP when empty.
    std::shared_ptr<Transport> transport;
};

class Server {
  public:
    explicit Server(ServerOptions options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Opens a listener on "host:port" (see listen_address.h); each call adds
    // one. Returns the error text on failure, "" once the port is bound and
    // listening.
    std::string listen(const std::string& address);
    // Takes a socket already listening (handed over by systemd's socket
    // activation) as one more listener; the error text, or "".
    std::string adopt(int fd);
    // The port actually bound by the first listener (useful when listening
    // on port 0).
    unsigned short port() const;
    // Serves on the calling thread and the other I/O threads until stop().
    // Failures after listen() (a refused accept, a broken connection) are
    // logged and served through, never returned: only stop() ends serving.
    // Throws std::system_error, before serving anything, when the I/O
    // threads cannot be started.
    void serve();
    void stop();
    // The last thread of a pool of handler threads outside the server (the
    // collections') is ending: if a burst ended since the last such call,
    // afterBurst runs again, on the calling thread, for what those threads
    // held until now. The server's own pool does the same.
    void handlerThreadsGone() noexcept;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace hm::http
