#pragma once
// One connection's requests, in order, over any stream that reads and
// writes bytes: a plain TCP stream, or a TLS stream over one. The header
// deadline, the request parser, the hand-off to the handler pool and the
// keep-alive loop are written once here; the stream only carries bytes.
// Internal to the server.

#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "http/idle.h"
#include "http/request_parser.h"
#include "http/server.h"
#include "http/wire.h"
#include "http/worker_pool.h"
#include "log/log.h"

namespace hm::http::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

// What every connection shares with the server: the settings, and a way to
// tell a listener that is backing off that a descriptor was freed. It
// outlives the I/O context, whose destruction may end the last sessions.
struct Shared {
    ServerOptions options;
    std::atomic<bool> backingOff{false};
    std::function<void()> descriptorFreed;
    IdleConnections idle;

    // Connections open at once. A burst (kBurst of them) is over when they
    // are back to kCalm: then options.afterBurst runs, once, on the thread
    // that closed the last of them, and once more when the handler threads
    // the burst started have ended (they free what they held as they go).
    // No timer: an idle service never wakes.
    static constexpr int kBurst = 16;
    static constexpr int kCalm = 2;
    void connectionOpened() {
        if (connections.fetch_add(1, std::memory_order_relaxed) + 1 >= kBurst) {
            burst.store(true, std::memory_order_relaxed);
        }
    }
    void connectionClosed() noexcept {
        if (connections.fetch_sub(1, std::memory_order_relaxed) - 1 <= kCalm &&
            burst.exchange(false, std::memory_order_relaxed)) {
            afterBurst();
            afterDrained.store(true, std::memory_order_relaxed);
        }
    }
    void handlersDrained() noexcept {
        if (afterDrained.exchange(false, std::memory_order_relaxed)) afterBurst();
    }
    void afterBurst() noexcept {
        if (!options.afterBurst) return;
        try {
            options.afterBurst();
        } catch (...) {
        }
    }
    std::atomic<int> connections{0};
    std::atomic<bool> burst{false};
    std::atomic<bool> afterDrained{false};

    // Suspended answers not yet handed back to their connection's context.
    // Whoever completes one (a collection thread) still refers to the
    // server until then, so the server waits for them before it goes.
    void suspendedBegin() {
        std::lock_guard<std::mutex> lock(suspendedMutex);
        ++suspended;
    }
    void suspendedEnd() {
        std::lock_guard<std::mutex> lock(suspendedMutex);
        if (--suspended == 0) suspendedNone.notify_all();
    }
    bool waitSuspended(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(suspendedMutex);
        return suspendedNone.wait_for(lock, limit, [this] { return suspended == 0; });
    }
    std::mutex suspendedMutex;
    std::condition_variable suspendedNone;
    int suspended = 0;
};

// What the session needs to know of its stream beyond reading and writing:
// how a connection ends, whether the stream already holds bytes the socket
// will not signal again, and whether an answer must be written as one
// buffer. Specialized for each
// stream type (the TLS one in http/tls.cpp).
template <class Stream>
struct StreamTraits;

template <>
struct StreamTraits<beast::tcp_stream> {
    // The head and the body go out as two buffers of one gathered write.
    static constexpr bool writesOneBuffer = false;
    // No more bytes from us, then the descriptor.
    static void end(beast::tcp_stream& stream, const std::shared_ptr<void>&) {
        beast::error_code ec;
        stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
        stream.socket().close(ec);
    }
    static bool holdsUnread(beast::tcp_stream&) { return false; }
};

template <class Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
  public:
    Session(Stream stream, Shared& shared, WorkerPool& pool)
        : stream_(std::move(stream)), options_(shared.options), shared_(shared), pool_(pool) {
        shared_.connectionOpened();
    }
    ~Session() {
        shared_.connectionClosed();
        // Not listed once its wait has ended; this covers a context torn
        // down with the wait still pending.
        shared_.idle.remove(idleAt_, listed_);
        if (shared_.backingOff.load(std::memory_order_relaxed)) {
            beast::error_code ec;
            tcp().socket().close(ec);
            shared_.descriptorFreed();
        }
    }

    // The header deadline of a new connection runs from its acceptance (or
    // from the start of its TLS handshake, which the caller began).
    void start() { readHeader(); }

  private:
    beast::tcp_stream& tcp() { return beast::get_lowest_layer(stream_); }

    void readHeader() {
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(options_.headerLimit));
        parser_->body_limit(boost::none);
        bhttp::async_read_header(stream_, buffer_, *parser_,
                                 [self = this->shared_from_this()](
                                     beast::error_code ec, std::size_t) { self->onHeader(ec); });
    }

    void onHeader(beast::error_code ec) {
        if (ec) {
            if (ec == bhttp::error::header_limit) {
                sendError(431);
            } else if (isParseError(ec)) {
                sendError(400);
            } else {
                close();  // timeout, reset, or the peer went away mid-header
            }
            return;
        }
        if (!parser_->is_done()) {
            // The body (and a 100 Continue before it) has its own deadline.
            tcp().expires_after(options_.bodyTimeout);
            if (parser_->expectContinue && parser_->version == 11) {
                // The client waits for this before it sends the body we drop.
                static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
                asio::async_write(
                    stream_, asio::buffer(kContinue),
                    [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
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

    // Request bodies are never used: the parser reads and drops them. A
    // malformed chunk (a size past 64 bits) is a 400 like a malformed header.
    void drainBody() {
        bhttp::async_read(stream_, buffer_, *parser_,
                          [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec) {
                                  if (isParseError(ec)) {
                                      self->sendError(400);
                                  } else {
                                      self->close();  // the deadline, or the peer went away
                                  }
                                  return;
                              }
                              self->dispatch();
                          });
    }

    static bool isParseError(const beast::error_code& ec) {
        return ec.category() == bhttp::make_error_code(bhttp::error::end_of_stream).category() &&
               ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
    }

    void dispatch() {
        tcp().expires_never();  // the handler's own time is not the client's
        auto request = std::make_shared<Request>();
        request->method = std::move(parser_->method);
        request->version = parser_->version;
        request->acceptEncoding = std::move(parser_->acceptEncoding);
        request->ifNoneMatch = std::move(parser_->ifNoneMatch);
        request->authorization = std::move(parser_->authorization);
        request->origin = std::move(parser_->origin);
        request->host = std::move(parser_->host);
        if (options_.peerAddress) {
            if (peer_.empty()) peer_ = peerAddress();
            request->peer = peer_;
        }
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
            const bool started = pool_.submit([self = this->shared_from_this(), request] {
                auto writer = std::make_shared<ResponseWriter>();
                const bool ok = self->runHandler(*writer, *request);
                if (ok && writer->suspended()) {
                    self->respondWhenResumed(std::move(writer), std::move(request));
                    return;
                }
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
        if (!runHandler(*writer, *request)) {
            close();
        } else if (writer->suspended()) {
            respondWhenResumed(std::move(writer), std::move(request));
        } else {
            respond(std::move(writer));
        }
    }

    // A suspended answer holds no thread: whoever completes it (on its own
    // thread) hands it back to this connection's I/O thread. The request
    // lives until then (the layers around the handler refer to it). Every
    // reference the completing thread holds moves into the handler it posts,
    // so the session never ends on that thread, and the server counts the
    // answers not yet handed back (see Shared).
    void respondWhenResumed(std::shared_ptr<ResponseWriter> writer,
                            std::shared_ptr<Request> request) {
        ResponseWriter& w = *writer;
        shared_.suspendedBegin();
        try {
            w.whenResumed([self = this->shared_from_this(), shared = &shared_,
                           writer = std::move(writer), request = std::move(request)]() mutable {
                struct Done {
                    Shared* shared;
                    ~Done() { shared->suspendedEnd(); }
                } done{shared};
                auto executor = self->stream_.get_executor();
                asio::post(executor, [self = std::move(self), writer = std::move(writer),
                                      request = std::move(request)]() mutable {
                    request.reset();
                    self->respond(std::move(writer));
                });
            });
        } catch (...) {
            shared_.suspendedEnd();
            throw;
        }
    }

    // A fault inside a handler ends only its own connection; the log line's
    // words are frozen (see ARCHITECTURE.md, "Frozen answers").
    bool runHandler(ResponseWriter& w, const Request& r) {
        try {
            options_.handler(w, r);
            return true;
        } catch (const std::exception& e) {
            logPanic(e.what());
        } catch (...) {
            logPanic("unknown fault");
        }
        return false;
    }

    // Out of memory, building the line may fail too: then it is lost.
    void logPanic(const char* what) noexcept {
        try {
            log::print("http: panic serving " + remote() + ": " + what);
        } catch (...) {
            log::printNoThrow("http: panic serving a client: ", what);
        }
    }

    std::string remote() {
        beast::error_code ec;
        auto ep = tcp().socket().remote_endpoint(ec);
        if (ec) return "?";
        return ep.address().to_string() + ":" + std::to_string(ep.port());
    }

    // The client's address as "192.0.2.7:51234" or "[2001:db8::7]:51234",
    // so a log reader can tell the port from the address.
    std::string peerAddress() {
        beast::error_code ec;
        auto ep = tcp().socket().remote_endpoint(ec);
        if (ec) return "?";
        auto address = ep.address();
        // An IPv4 client of a dual-stack socket is named as IPv4.
        if (address.is_v6() && address.to_v6().is_v4_mapped()) {
            address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
        }
        const std::string text = address.to_string();
        const std::string port = std::to_string(ep.port());
        return address.is_v6() ? "[" + text + "]:" + port : text + ":" + port;
    }

    void respond(std::shared_ptr<ResponseWriter> writer) {
        respond(std::move(writer), options_.writeTimeout);
    }

    void respond(std::shared_ptr<ResponseWriter> writer, std::chrono::milliseconds deadline) {
        tcp().expires_after(deadline);
        auto out = std::make_shared<WireResponse>(
            serializeResponse(*writer, version_, keepAlive_, headRequest_));
        if (StreamTraits<Stream>::writesOneBuffer) {
            out->head += out->body;
            out->body.clear();
        }
        std::array<asio::const_buffer, 2> buffers{asio::buffer(out->head), asio::buffer(out->body)};
        asio::async_write(
            stream_, buffers,
            [self = this->shared_from_this(), out, writer](beast::error_code ec, std::size_t) {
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

    // Between requests a keep-alive connection waits without a buffer and
    // is listed as idle: the server closes it after the idle limit, or
    // sooner when new clients need its descriptor. The header deadline
    // starts again with the next request's first byte.
    void awaitNext() {
        if (buffer_.size() > 0 || StreamTraits<Stream>::holdsUnread(stream_)) {
            tcp().expires_after(options_.headerTimeout);
            readHeader();
            return;
        }
        tcp().expires_never();
        waitingIdle_ = true;
        idleAt_ = shared_.idle.add(this->weak_from_this(), &Session::endIdle, listed_);
        tcp().socket().async_wait(asio::ip::tcp::socket::wait_read,
                                  [self = this->shared_from_this()](beast::error_code ec) {
                                      self->waitingIdle_ = false;
                                      self->shared_.idle.remove(self->idleAt_, self->listed_);
                                      if (ec) {
                                          self->close();
                                          return;
                                      }
                                      self->tcp().expires_after(self->options_.headerTimeout);
                                      self->readHeader();
                                  });
    }

    // Called by the server on any thread; the wait is cancelled on the
    // session's own I/O thread, and only if the session still waits there.
    static void endIdle(const std::shared_ptr<void>& session) {
        auto self = std::static_pointer_cast<Session>(session);
        asio::post(self->stream_.get_executor(), [self] {
            if (!self->waitingIdle_) return;
            beast::error_code ec;
            self->tcp().socket().cancel(ec);
        });
    }

    // Refused requests end their connection; a client that does not read the
    // answer gets 5 s, like a header.
    void sendError(int status) {
        auto w = std::make_shared<ResponseWriter>();
        w->header().set("Content-Type", "text/plain; charset=utf-8");
        w->writeHeader(status);
        w->write(std::to_string(status) + " " + reasonPhrase(status));
        keepAlive_ = false;
        version_ = 11;
        headRequest_ = false;
        respond(std::move(w), std::chrono::seconds(5));
    }

    void close() { StreamTraits<Stream>::end(stream_, this->shared_from_this()); }

    Stream stream_;
    const ServerOptions& options_;
    Shared& shared_;
    WorkerPool& pool_;
    beast::flat_buffer buffer_;  // bounded by the header limit; bodies pass through
    std::optional<RequestParser> parser_;
    bool keepAlive_ = false;
    bool headRequest_ = false;
    unsigned version_ = 11;
    std::string peer_;  // the client's address, once asked for
    bool waitingIdle_ = false;  // on the session's I/O thread
    bool listed_ = false;       // guarded by the idle list's lock
    IdleConnections::Handle idleAt_{};
};

}  // namespace hm::http::detail
