#include "http/server.h"

#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstring>
#include <ctime>
#include <optional>
#include <thread>
#include <vector>

#include "http/path.h"
#include "http/worker_pool.h"
#include "log/log.h"

namespace hm::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

const char* reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 304:
            return "Not Modified";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

// "Mon, 02 Jan 2006 15:04:05 GMT", formatted once per second and thread.
std::string_view httpDate() {
    thread_local time_t cached = -1;
    thread_local char text[40];
    thread_local size_t len = 0;
    const time_t now = time(nullptr);
    if (now != cached) {
        struct tm tm {};
        gmtime_r(&now, &tm);
        len = strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
        cached = now;
    }
    return {text, len};
}

// Splits the request target into the decoded path and the raw query.
bool parseTarget(std::string_view target, Request& r) {
    if (target == "*") {
        r.path = "*";
        return true;
    }
    if (target.empty()) return false;
    if (target.front() != '/') {
        // absolute-form: scheme "://" authority path
        const size_t scheme = target.find("://");
        if (scheme == std::string_view::npos || scheme == 0) return false;
        const size_t pathStart = target.find_first_of("/?", scheme + 3);
        target =
            pathStart == std::string_view::npos ? std::string_view{} : target.substr(pathStart);
    }
    std::string_view rawPath = target;
    const size_t q = target.find('?');
    if (q != std::string_view::npos) {
        rawPath = target.substr(0, q);
        r.rawQuery = std::string(target.substr(q + 1));
    }
    auto decoded = percentDecode(rawPath);
    if (!decoded) return false;
    r.path = std::move(*decoded);
    return true;
}

struct Response {
    std::string head;
    std::string body;
};

Response serialize(ResponseWriter& w, unsigned version, bool keepAlive, bool headRequest) {
    Response out;
    const int status = w.status();
    std::string& h = out.head;
    h.reserve(256);
    h += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    h += std::to_string(status);
    h += ' ';
    h += reason(status);
    h += "\r\n";
    for (const auto& [name, value] : w.finalHeaders().fields()) {
        h += name;
        h += ": ";
        h += value;
        h += "\r\n";
    }
    h += "Date: ";
    h += httpDate();
    h += "\r\n";
    if (status != 204 && status != 304 && status >= 200) {
        h += "Content-Length: ";
        h += std::to_string(w.body().size());
        h += "\r\n";
    }
    if (!keepAlive && version != 10) h += "Connection: close\r\n";
    if (keepAlive && version == 10) h += "Connection: keep-alive\r\n";
    h += "\r\n";
    if (!headRequest && status != 204 && status != 304) out.body = std::move(w.mutableBody());
    return out;
}

// Keeps only what the service uses of a request (method, target, version);
// header fields and body bytes are looked at by the parser for framing and
// keep-alive and then dropped, so neither is ever held whole in memory.
class RequestParser : public bhttp::basic_parser<true> {
  public:
    std::string method;
    std::string target;
    unsigned version = 11;
    bool expectContinue = false;
    unsigned hostFields = 0;
    std::string acceptEncoding;
    std::string ifNoneMatch;

  private:
    void on_request_impl(bhttp::verb, beast::string_view methodText, beast::string_view targetText,
                         int v, beast::error_code& ec) override {
        method.assign(methodText.data(), methodText.size());
        target.assign(targetText.data(), targetText.size());
        version = v == 10 ? 10 : 11;
        ec = {};
    }
    void on_response_impl(int, beast::string_view, int, beast::error_code& ec) override {
        ec = bhttp::error::bad_version;  // never a response on a server connection
    }
    void on_field_impl(bhttp::field name, beast::string_view, beast::string_view value,
                       beast::error_code& ec) override {
        if (name == bhttp::field::expect && beast::iequals(value, "100-continue")) {
            expectContinue = true;
        }
        if (name == bhttp::field::host) hostFields++;
        // Kept for content negotiation; bounded by the header limit.
        const auto keep = [&](std::string& into) {
            if (!into.empty()) into += ", ";
            into.append(value.data(), value.size());
        };
        if (name == bhttp::field::accept_encoding) keep(acceptEncoding);
        if (name == bhttp::field::if_none_match) keep(ifNoneMatch);
        ec = {};
    }
    void on_header_impl(beast::error_code& ec) override { ec = {}; }
    void on_body_init_impl(const boost::optional<std::uint64_t>&, beast::error_code& ec) override {
        ec = {};
    }
    std::size_t on_body_impl(beast::string_view body, beast::error_code& ec) override {
        ec = {};
        return body.size();
    }
    void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code& ec) override {
        ec = {};
    }
    std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body,
                                   beast::error_code& ec) override {
        ec = {};
        return body.size();
    }
    void on_finish_impl(beast::error_code& ec) override { ec = {}; }
};

}  // namespace

std::string splitHostPort(const std::string& address, std::string& host, std::string& port) {
    const std::string prefix = "address " + address + ": ";
    if (!address.empty() && address.front() == '[') {
        const size_t close = address.find(']');
        if (close == std::string::npos) return prefix + "missing ']' in address";
        if (close + 1 == address.size()) return prefix + "missing port in address";
        if (address[close + 1] != ':') return prefix + "missing port in address";
        host = address.substr(1, close - 1);
        port = address.substr(close + 2);
        if (port.find(':') != std::string::npos) return prefix + "too many colons in address";
        return "";
    }
    const size_t colon = address.rfind(':');
    if (colon == std::string::npos) return prefix + "missing port in address";
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
    if (host.find(':') != std::string::npos) return prefix + "too many colons in address";
    if (host.find_first_of("[]") != std::string::npos || port.find(']') != std::string::npos) {
        return prefix + "unexpected '[' or ']' in address";
    }
    return "";
}

// What every connection shares with the server: the settings, and a way to
// tell a listener that is backing off that a descriptor was freed. It
// outlives the I/O context, whose destruction may end the last sessions.
struct Shared {
    ServerOptions options;
    std::atomic<bool> backingOff{false};
    std::function<void()> descriptorFreed;
};

std::optional<unsigned short> resolvePort(const std::string& text) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
        unsigned long value = 0;
        for (const char c : digits) {
            value = value * 10 + static_cast<unsigned long>(c - '0');
            if (value > 65535) return std::nullopt;  // also stops before any overflow
        }
        return static_cast<unsigned short>(value);
    }
    // Not a number: a service name ("http"), as /etc/services lists it.
    struct servent entry {};
    struct servent* found = nullptr;
    char buf[4096];
    if (text.empty() ||
        getservbyname_r(text.c_str(), "tcp", &entry, buf, sizeof buf, &found) != 0 ||
        found == nullptr) {
        return std::nullopt;
    }
    return ntohs(static_cast<uint16_t>(found->s_port));
}

class Session : public std::enable_shared_from_this<Session> {
  public:
    Session(tcp::socket socket, Shared& shared, WorkerPool& pool)
        : stream_(std::move(socket)), options_(shared.options), shared_(shared), pool_(pool) {}
    ~Session() {
        if (shared_.backingOff.load(std::memory_order_relaxed)) {
            beast::error_code ec;
            stream_.socket().close(ec);
            shared_.descriptorFreed();
        }
    }

    void start() {
        // The header deadline of a new connection runs from its acceptance.
        stream_.expires_after(options_.headerTimeout);
        readHeader();
    }

  private:
    void readHeader() {
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(options_.headerLimit));
        parser_->body_limit(boost::none);
        bhttp::async_read_header(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
    }

    void onHeader(beast::error_code ec) {
        if (ec) {
            if (ec == bhttp::error::header_limit) {
                sendError(431);
            } else if (ec.category() ==
                           bhttp::make_error_code(bhttp::error::end_of_stream).category() &&
                       ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
                sendError(400);
            } else {
                close();  // timeout, reset, or the peer went away mid-header
            }
            return;
        }
        stream_.expires_never();
        if (!parser_->is_done()) {
            if (parser_->expectContinue && parser_->version == 11) {
                // The client waits for this before it sends the body we drop.
                static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
                asio::async_write(stream_, asio::buffer(kContinue),
                                  [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                      if (ec) {
                                          self->close();
                                          return;
                                      }
                                      self->drainBody();
                                  });
                return;
            }
            drainBody();
            return;
        }
        dispatch();
    }

    // Request bodies are never used: the parser reads and drops them.
    void drainBody() {
        bhttp::async_read(stream_, buffer_, *parser_,
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec) {
                                  self->close();
                                  return;
                              }
                              self->dispatch();
                          });
    }

    void dispatch() {
        auto request = std::make_shared<Request>();
        request->method = std::move(parser_->method);
        request->version = parser_->version;
        request->acceptEncoding = std::move(parser_->acceptEncoding);
        request->ifNoneMatch = std::move(parser_->ifNoneMatch);
        keepAlive_ = parser_->keep_alive();
        // HTTP/1.1 names the host in exactly one Host field; HTTP/1.0 may omit it.
        const bool hostOk =
            parser_->hostFields == 1 || (parser_->hostFields == 0 && parser_->version == 10);
        if (!hostOk || !parseTarget(parser_->target, *request) ||
            (request->path == "*" && request->method != "OPTIONS")) {
            sendError(400);
            return;
        }
        headRequest_ = request->method == "HEAD";
        version_ = request->version;
        if (options_.blocking && options_.blocking(*request)) {
            const bool started = pool_.submit([self = shared_from_this(), request] {
                auto writer = std::make_shared<ResponseWriter>();
                const bool ok = self->runHandler(*writer, *request);
                asio::post(self->stream_.get_executor(), [self, writer, ok] {
                    if (ok) {
                        self->respond(std::move(writer));
                    } else {
                        self->close();
                    }
                });
            });
            // No thread could be started (a process or thread limit): the
            // request must not block an I/O thread instead.
            if (!started) sendError(503);
            return;
        }
        auto writer = std::make_shared<ResponseWriter>();
        if (runHandler(*writer, *request)) {
            respond(std::move(writer));
        } else {
            close();
        }
    }

    // A fault inside a handler ends only its own connection.
    bool runHandler(ResponseWriter& w, const Request& r) {
        try {
            options_.handler(w, r);
            return true;
        } catch (const std::exception& e) {
            log::print("http: panic serving " + remote() + ": " + e.what());
        } catch (...) {
            log::print("http: panic serving " + remote() + ": unknown fault");
        }
        return false;
    }

    std::string remote() {
        beast::error_code ec;
        auto ep = stream_.socket().remote_endpoint(ec);
        if (ec) return "?";
        return ep.address().to_string() + ":" + std::to_string(ep.port());
    }

    void respond(std::shared_ptr<ResponseWriter> writer) {
        auto out =
            std::make_shared<Response>(serialize(*writer, version_, keepAlive_, headRequest_));
        std::array<asio::const_buffer, 2> buffers{asio::buffer(out->head), asio::buffer(out->body)};
        asio::async_write(
            stream_, buffers,
            [self = shared_from_this(), out, writer](beast::error_code ec, std::size_t) {
                if (ec) {
                    if (!out->body.empty()) writer->reportWriteError(ec.message());
                    self->close();
                    return;
                }
                if (!self->keepAlive_) {
                    self->close();
                    return;
                }
                self->awaitNext();
            });
    }

    // Between requests a keep-alive connection may stay idle without limit;
    // the header deadline starts again with the next request's first byte.
    void awaitNext() {
        if (buffer_.size() > 0) {
            stream_.expires_after(options_.headerTimeout);
            readHeader();
            return;
        }
        stream_.socket().async_wait(tcp::socket::wait_read,
                                    [self = shared_from_this()](beast::error_code ec) {
                                        if (ec) {
                                            self->close();
                                            return;
                                        }
                                        self->stream_.expires_after(self->options_.headerTimeout);
                                        self->readHeader();
                                    });
    }

    // Refused requests end their connection; a client that does not read the
    // answer gets 5 s, like a header.
    void sendError(int status) {
        auto w = std::make_shared<ResponseWriter>();
        w->header().set("Content-Type", "text/plain; charset=utf-8");
        w->writeHeader(status);
        w->write(std::to_string(status) + " " + reason(status));
        keepAlive_ = false;
        version_ = 11;
        headRequest_ = false;
        stream_.expires_after(std::chrono::seconds(5));
        respond(std::move(w));
    }

    void close() {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        stream_.socket().close(ec);
    }

    beast::tcp_stream stream_;
    const ServerOptions& options_;
    Shared& shared_;
    WorkerPool& pool_;
    beast::flat_buffer buffer_;  // bounded by the header limit; bodies pass through
    std::optional<RequestParser> parser_;
    bool keepAlive_ = false;
    bool headRequest_ = false;
    unsigned version_ = 11;
};

struct Server::Impl {
    explicit Impl(ServerOptions o)
        : ioc(), acceptStrand(asio::make_strand(ioc)), acceptor(acceptStrand), retry(acceptStrand) {
        shared.options = std::move(o);
        shared.descriptorFreed = [this] { asio::post(acceptStrand, [this] { retry.cancel(); }); };
    }
    ~Impl() { shared.backingOff.store(false); }

    void accept() {
        acceptor.async_accept(
            asio::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
                if (ec) {
                    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
                    // Out of descriptors and the like: keep serving, but back
                    // off (5 ms, doubling up to 1 s) so a lasting failure does
                    // not flood the log; a descriptor freed ends the wait early.
                    delay = delay.count() == 0 ? kFirstDelay : std::min(delay * 2, kMaxDelay);
                    log::print("http: Accept error: " + ec.message() + "; retrying in " +
                               log::formatDuration(delay));
                    shared.backingOff.store(true, std::memory_order_relaxed);
                    retry.expires_after(delay);
                    retry.async_wait([this](beast::error_code) {
                        shared.backingOff.store(false, std::memory_order_relaxed);
                        if (acceptor.is_open()) accept();
                    });
                    return;
                }
                delay = {};
                beast::error_code ignored;
                socket.set_option(tcp::no_delay(true), ignored);
                std::make_shared<Session>(std::move(socket), shared, pool)->start();
                accept();
            });
    }

    static constexpr std::chrono::milliseconds kFirstDelay{5};
    static constexpr std::chrono::milliseconds kMaxDelay{1000};

    // Declared in this order so that the handler threads end while the I/O
    // context still takes their answers, and the context ends (and with it
    // the last sessions) while what they share still exists.
    Shared shared;
    asio::io_context ioc;
    WorkerPool pool;
    asio::strand<asio::io_context::executor_type> acceptStrand;
    tcp::acceptor acceptor;
    asio::steady_timer retry;
    std::chrono::milliseconds delay{0};
    std::vector<std::thread> threads;
};

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Server::~Server() {
    stop();
}

std::string Server::listen(const std::string& address) {
    std::string host, port;
    if (std::string err = splitHostPort(address, host, port); !err.empty()) {
        return "listen tcp " + address + ": " + err;
    }
    const auto number = resolvePort(port.empty() ? "0" : port);
    if (!number) return "listen tcp " + address + ": address " + port + ": invalid port";
    const std::string portText = std::to_string(*number);
    struct addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    struct addrinfo* result = nullptr;
    const int rc =
        getaddrinfo(host.empty() ? nullptr : host.c_str(), portText.c_str(), &hints, &result);
    if (rc != 0) {
        return "listen tcp " + address + ": lookup " + (host.empty() ? port : host) + ": " +
               gai_strerror(rc);
    }
    // An empty host means every local address: prefer the dual-stack
    // IPv6 wildcard, else the first address the lookup gave.
    const struct addrinfo* chosen = result;
    if (host.empty()) {
        for (auto* ai = result; ai != nullptr; ai = ai->ai_next) {
            if (ai->ai_family == AF_INET6) chosen = ai;
        }
    }
    tcp::endpoint endpoint;
    endpoint.resize(chosen->ai_addrlen);
    std::memcpy(endpoint.data(), chosen->ai_addr, chosen->ai_addrlen);
    freeaddrinfo(result);

    auto& acceptor = impl_->acceptor;
    beast::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (ec) return "listen tcp " + address + ": socket: " + ec.message();
    acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (endpoint.protocol() == tcp::v6() && host.empty()) {
        acceptor.set_option(asio::ip::v6_only(false), ec);
    }
    acceptor.bind(endpoint, ec);
    if (ec) {
        acceptor.close();
        return "listen tcp " + address + ": bind: " + ec.message();
    }
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        acceptor.close();
        return "listen tcp " + address + ": listen: " + ec.message();
    }
    return "";
}

unsigned short Server::port() const {
    beast::error_code ec;
    return impl_->acceptor.local_endpoint(ec).port();
}

std::string Server::serve() {
    impl_->accept();
    unsigned n = impl_->shared.options.ioThreads;
    if (n == 0) n = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 1; i < n; i++) {
        impl_->threads.emplace_back([this] { impl_->ioc.run(); });
    }
    impl_->ioc.run();
    for (auto& t : impl_->threads) {
        if (t.joinable()) t.join();
    }
    impl_->threads.clear();
    return "";
}

void Server::stop() {
    if (!impl_) return;
    asio::post(impl_->acceptStrand, [this] {
        beast::error_code ec;
        impl_->acceptor.close(ec);
        impl_->retry.cancel();
    });
    impl_->ioc.stop();
}

}  // namespace hm::http
