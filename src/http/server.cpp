#include "http/server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <cstring>
#include <thread>
#include <variant>
#include <vector>

#include "http/listen_address.h"
#include "http/session.h"
#include "http/transport.h"
#include "http/worker_pool.h"
#include "log/log.h"

namespace hm::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using detail::IdleConnections;

struct Server::Impl {
    explicit Impl(ServerOptions o)
        : ioc(),
          acceptStrand(asio::make_strand(ioc)),
          acceptor(acceptStrand),
          retry(acceptStrand),
          sweep(acceptStrand) {
        shared.options = std::move(o);
        shared.descriptorFreed = [this] { asio::post(acceptStrand, [this] { retry.cancel(); }); };
    }
    ~Impl() { shared.backingOff.store(false); }

    void accept() {
        acceptor.async_accept(
            asio::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
                if (ec) {
                    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
                    backOff(ec);
                    return;
                }
                delay = {};
                beast::error_code ignored;
                socket.set_option(tcp::no_delay(true), ignored);
                beast::tcp_stream stream(std::move(socket));
                // The header deadline of a new connection runs from its acceptance
                // (over TLS it bounds the handshake too).
                stream.expires_after(shared.options.headerTimeout);
                if (shared.options.transport) {
                    shared.options.transport->start(std::move(stream), shared, pool);
                } else {
                    std::make_shared<detail::Session<beast::tcp_stream>>(std::move(stream), shared,
                                                                         pool)
                        ->start();
                }
                accept();
            });
    }

    // Out of descriptors: the longest-idle keep-alive connection makes room
    // (its end frees a descriptor and retries at once). Out of descriptors
    // with none idle, and other failures: keep serving, but back off (5 ms,
    // doubling up to 1 s) so a lasting failure does not flood the log; a
    // descriptor freed ends the wait early.
    [[gnu::cold]] void backOff(const beast::error_code& ec) {
        const bool outOfDescriptors = ec == asio::error::no_descriptors ||
                                      ec == beast::errc::too_many_files_open_in_system;
        if (outOfDescriptors && shared.idle.reclaim(IdleConnections::Clock::time_point::min(), 1) > 0) {
            const auto now = std::chrono::steady_clock::now();
            if (now - lastReclaimLogged >= std::chrono::seconds(1)) {
                lastReclaimLogged = now;
                log::print("http: Accept error: " + ec.message() +
                           "; closing the longest-idle connections to make room");
            }
            shared.backingOff.store(true, std::memory_order_relaxed);
            retry.expires_after(kMaxDelay);
            retry.async_wait([this](beast::error_code) {
                shared.backingOff.store(false, std::memory_order_relaxed);
                if (acceptor.is_open()) accept();
            });
            return;
        }
        delay = delay.count() == 0 ? kFirstDelay : std::min(delay * 2, kMaxDelay);
        log::print("http: Accept error: " + ec.message() + "; retrying in " +
                   log::formatDuration(delay));
        shared.backingOff.store(true, std::memory_order_relaxed);
        retry.expires_after(delay);
        retry.async_wait([this](beast::error_code) {
            shared.backingOff.store(false, std::memory_order_relaxed);
            if (acceptor.is_open()) accept();
        });
    }

    // Keep-alive connections idle past the limit are closed within an
    // eighth of it after.
    [[gnu::cold]] void sweepIdle() {
        const auto limit = shared.options.idleTimeout;
        sweep.expires_after(std::max<std::chrono::milliseconds>(limit / 8, kFirstDelay));
        sweep.async_wait([this, limit](beast::error_code ec) {
            if (ec || !acceptor.is_open()) return;
            shared.idle.reclaim(IdleConnections::Clock::now() - limit);
            sweepIdle();
        });
    }

    static constexpr std::chrono::milliseconds kFirstDelay{5};
    static constexpr std::chrono::milliseconds kMaxDelay{1000};

    // Declared in this order so that the handler threads end while the I/O
    // context still takes their answers, and the context ends (and with it
    // the last sessions) while what they share still exists.
    detail::Shared shared;
    asio::io_context ioc;
    WorkerPool pool;
    asio::strand<asio::io_context::executor_type> acceptStrand;
    tcp::acceptor acceptor;
    asio::steady_timer retry;
    asio::steady_timer sweep;
    std::chrono::milliseconds delay{0};
    std::chrono::steady_clock::time_point lastReclaimLogged{};
    std::vector<std::thread> threads;
};

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Server::~Server() {
    stop();
}

[[gnu::cold]] std::string Server::listen(const std::string& address) {
    auto resolved = resolveListenAddress(address);
    if (auto* err = std::get_if<std::string>(&resolved)) return *err;
    const ListenEndpoint& local = std::get<ListenEndpoint>(resolved);
    tcp::endpoint endpoint;
    endpoint.resize(local.length);
    std::memcpy(endpoint.data(), &local.address, local.length);

    auto& acceptor = impl_->acceptor;
    beast::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (ec) return "listen tcp " + address + ": socket: " + ec.message();
    acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (local.everyAddress) acceptor.set_option(asio::ip::v6_only(false), ec);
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

void Server::serve() {
    impl_->accept();
    asio::post(impl_->acceptStrand, [this] { impl_->sweepIdle(); });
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
}

void Server::stop() {
    if (!impl_) return;
    asio::post(impl_->acceptStrand, [this] {
        beast::error_code ec;
        impl_->acceptor.close(ec);
        impl_->retry.cancel();
        impl_->sweep.cancel();
    });
    impl_->ioc.stop();
}

}  // namespace hm::http
