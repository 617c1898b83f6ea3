#include "http/server.h"

#include <boost/asio.hpp>
#include <boost/asio/bind_allocator.hpp>
#include <boost/beast/core.hpp>
#include <cstddef>
#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <list>
#include <utility>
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

namespace {
unsigned ioThreadCount(const ServerOptions& o) {
    return o.ioThreads != 0 ? o.ioThreads : std::max(1u, std::thread::hardware_concurrency());
}

// One I/O context per I/O thread, each run by its thread alone: a connection
// lives on one context, so its handlers never run at once and need no strand.
// Threads share no queue (a shared context cost each request about 19 futex
// calls), and no strand is made per connection (Asio's strands allocate to
// hand work on, and end the process when that allocation fails).
std::vector<std::unique_ptr<asio::io_context>> makeContexts(unsigned n) {
    std::vector<std::unique_ptr<asio::io_context>> out;
    for (unsigned i = 0; i < n; i++) out.push_back(std::make_unique<asio::io_context>(1));
    return out;
}

// Asio's reactor keeps a state for each descriptor it has registered (about
// 180 bytes) in a pool that is reused but never freed. Made one at a time as
// connections arrive, each state lands between one connection's session and
// the next one's; once a burst's sessions are freed, those states still pin
// nearly every heap page the burst spanned, and nothing can be given back.
// So while connections grow, the states for the next ones are made ahead,
// side by side: registering a descriptor that epoll refuses as unpollable (a
// memfd) makes a state, and releasing it leaves the state in the pool for
// the next socket. About 1.5 states per connection at the peak, at most.
class DescriptorReserve {
  public:
    // In the accepting thread, with the connections open at once.
    void cover(std::vector<std::unique_ptr<asio::io_context>>& contexts, int open) {
        const size_t want = static_cast<size_t>(std::max(open, 0)) / contexts.size() + 1;
        if (open < kFrom || want < made_) return;
        const size_t more = std::max(kStep, made_ / 2);
        const int fd = memfd_create("hostmon-reserve", MFD_CLOEXEC);
        if (fd < 0) return;
        // Every one of them holds the one memfd: released, never closed (a
        // descriptor destroyed open would close it, and then a number that
        // another connection may hold by now).
        std::vector<asio::posix::stream_descriptor> held;
        const auto release = [&held] {
            for (auto& d : held) {
                if (d.is_open()) d.release();
            }
            held.clear();
        };
        try {
            held.reserve(more);
            for (auto& context : contexts) {
                for (size_t i = 0; i < more; i++) held.emplace_back(*context).assign(fd);
                release();
            }
            made_ += more;
        } catch (const std::exception&) {
            // Out of memory: the connections still get their states one by one.
            release();
        }
        ::close(fd);
    }

  private:
    static constexpr int kFrom = 16;  // fewer states may lie anywhere
    static constexpr size_t kStep = 32;
    size_t made_ = 0;  // per context
};

// Room for one asynchronous operation at a time, held as long as the
// server: a chain of waits that must never break when memory runs out (the
// idle sweep, which also revives the listener) re-arms in it. Asio frees an
// operation's memory before it calls the handler, so the next wait, asked
// for from inside the handler, finds the room free.
class OneOperation {
  public:
    void* allocate(std::size_t n) {
        if (!used_ && n <= sizeof room_) {
            used_ = true;
            return room_;
        }
        return ::operator new(n);
    }
    void deallocate(void* p) {
        if (p == room_) {
            used_ = false;
        } else {
            ::operator delete(p);
        }
    }

  private:
    alignas(std::max_align_t) unsigned char room_[512];
    bool used_ = false;
};

template <class T>
struct OneOperationAllocator {
    using value_type = T;
    explicit OneOperationAllocator(OneOperation& r) noexcept : room(&r) {}
    template <class U>
    OneOperationAllocator(const OneOperationAllocator<U>& o) noexcept : room(o.room) {}
    T* allocate(std::size_t n) { return static_cast<T*>(room->allocate(sizeof(T) * n)); }
    void deallocate(T* p, std::size_t) noexcept { room->deallocate(p); }
    template <class U>
    bool operator==(const OneOperationAllocator<U>& o) const noexcept {
        return room == o.room;
    }
    template <class U>
    bool operator!=(const OneOperationAllocator<U>& o) const noexcept {
        return room != o.room;
    }
    OneOperation* room;
};

// Marks the listener stalled if the accept it rides with is dropped without
// its handler being called: Asio registers the new connection before the
// handler runs, and out of memory there the operation is destroyed and the
// error thrown from run(), so nothing else would ask for the next one.
class StallUnlessCalled {
  public:
    explicit StallUnlessCalled(bool& stalled) : stalled_(&stalled) {}
    StallUnlessCalled(StallUnlessCalled&& o) noexcept : stalled_(std::exchange(o.stalled_, nullptr)) {}
    StallUnlessCalled(const StallUnlessCalled&) = delete;
    StallUnlessCalled& operator=(const StallUnlessCalled&) = delete;
    StallUnlessCalled& operator=(StallUnlessCalled&&) = delete;
    ~StallUnlessCalled() {
        if (stalled_ != nullptr) *stalled_ = true;
    }
    void called() { stalled_ = nullptr; }

  private:
    bool* stalled_;
};
}  // namespace

struct Server::Impl {
    explicit Impl(ServerOptions o)
        : contexts(makeContexts(ioThreadCount(o))), home(*contexts.front()), sweep(home) {
        shared.options = std::move(o);
        for (auto& c : contexts) busy.emplace_back(asio::make_work_guard(*c));
        pool.onDrained([this] { shared.handlersDrained(); });
        shared.descriptorFreed = [this] {
            asio::post(home, [this] {
                for (auto& l : listeners) l->retry.cancel();
            });
        };
    }
    ~Impl() {
        shared.backingOff.store(false);
        // Collections finish within their budget; their answers are then
        // posted to contexts that still exist, and go with them.
        shared.waitSuspended(std::chrono::seconds(60));
    }

    // One listening socket with its accept chain; every listener lives on
    // the home context.
    struct Listener {
        Listener(asio::io_context& home, bool& stalled)
            : acceptor(home), retry(home), acceptStalled(stalled) {}
        tcp::acceptor acceptor;
        asio::steady_timer retry;
        // In the server's stallMarks, which outlive the contexts' operations:
        // an accept dropped with its context still marks it.
        bool& acceptStalled;
        std::chrono::milliseconds delay{0};
    };

    // The next connection is always asked for, whatever becomes of the last
    // one, and before anything is done with it: the request to accept then
    // reuses the memory of the one that just completed (Asio keeps it for
    // the thread), so running out of memory rarely reaches it. Should it fail
    // all the same (here, or while Asio hands the connection over), the
    // listener counts as stalled and the idle sweep, which re-arms in memory
    // of its own, asks again within a second.
    void accept(Listener& l) {
        l.acceptStalled = true;
        try {
            // The listener's own context hands connections out in turn.
            asio::io_context& next = *contexts[nextContext++ % contexts.size()];
            l.acceptor.async_accept(
                next, [this, &l, watch = StallUnlessCalled(l.acceptStalled)](
                          beast::error_code ec, tcp::socket socket) mutable {
                    watch.called();
                    onAccept(l, ec, std::move(socket));
                });
            l.acceptStalled = false;
        } catch (const std::exception& e) {
            log::printNoThrow("http: Accept error: ", e.what());
        }
    }

    void onAccept(Listener& l, beast::error_code ec, tcp::socket socket) {
        // Until the next accept or the retry is asked for.
        l.acceptStalled = true;
        if (ec) {
            if (ec == asio::error::operation_aborted || !l.acceptor.is_open()) return;
            backOff(l, ec);
            return;
        }
        l.delay = {};
        accept(l);
        reserve.cover(contexts, shared.connections.load(std::memory_order_relaxed));
        try {
            beast::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            beast::tcp_stream stream(std::move(socket));
            // The header deadline of a new connection runs from its acceptance
            // (over TLS it bounds the handshake too).
            stream.expires_after(shared.options.headerTimeout);
            if (shared.options.transport) {
                shared.options.transport->start(std::move(stream), shared, pool);
            } else {
                std::make_shared<detail::Session<beast::tcp_stream>>(std::move(stream), shared, pool)
                    ->start();
            }
        } catch (const std::exception& e) {
            log::printNoThrow("http: panic accepting a connection: ", e.what());
        }
    }

    // Out of descriptors: the longest-idle keep-alive connection makes room
    // (its end frees a descriptor and retries at once). Out of descriptors
    // with none idle, and other failures: keep serving, but back off (5 ms,
    // doubling up to 1 s) so a lasting failure does not flood the log; a
    // descriptor freed ends the wait early.
    [[gnu::cold]] void backOff(Listener& l, const beast::error_code& ec) {
        const bool outOfDescriptors = ec == asio::error::no_descriptors ||
                                      ec == beast::errc::too_many_files_open_in_system;
        if (outOfDescriptors && shared.idle.reclaim(IdleConnections::Clock::time_point::min(), 1) > 0) {
            const auto now = std::chrono::steady_clock::now();
            if (now - lastReclaimLogged >= std::chrono::seconds(1)) {
                lastReclaimLogged = now;
                log::print("http: Accept error: " + ec.message() +
                           "; closing the longest-idle connections to make room");
            }
            acceptAgainAfter(l, kMaxDelay);
            return;
        }
        l.delay = l.delay.count() == 0 ? kFirstDelay : std::min(l.delay * 2, kMaxDelay);
        log::print("http: Accept error: " + ec.message() + "; retrying in " +
                   log::formatDuration(l.delay));
        acceptAgainAfter(l, l.delay);
    }

    // Accepts again after the wait, or as soon as a session frees a
    // descriptor (descriptorFreed cancels the wait).
    void acceptAgainAfter(Listener& l, std::chrono::milliseconds wait) {
        shared.backingOff.store(true, std::memory_order_relaxed);
        l.retry.expires_after(wait);
        l.retry.async_wait([this, &l](beast::error_code) {
            shared.backingOff.store(false, std::memory_order_relaxed);
            if (l.acceptor.is_open()) accept(l);
        });
        l.acceptStalled = false;
    }

    // Keep-alive connections idle past the limit are closed within an
    // eighth of it (a second at most) after; a listener that could not ask
    // for its next connection asks again.
    [[gnu::cold]] void sweepIdle() {
        const auto limit = shared.options.idleTimeout;
        sweep.expires_after(std::clamp<std::chrono::milliseconds>(limit / 8, kFirstDelay, kMaxDelay));
        sweep.async_wait(asio::bind_allocator(
            OneOperationAllocator<void>(sweepRoom), [this, limit](beast::error_code ec) {
                if (ec || stopping) return;
                // Re-armed first, in its own room: nothing below can break the chain.
                sweepIdle();
                for (auto& l : listeners) {
                    if (l->acceptStalled && l->acceptor.is_open()) accept(*l);
                }
                shared.idle.reclaim(IdleConnections::Clock::now() - limit);
            }));
    }

    static constexpr std::chrono::milliseconds kFirstDelay{5};
    static constexpr std::chrono::milliseconds kMaxDelay{1000};

    // Declared in this order so that the handler threads end while the I/O
    // context still takes their answers, and the context ends (and with it
    // the last sessions) while what they share still exists.
    detail::Shared shared;
    // One per listener, on the listeners' context. Outlive the contexts: an
    // accept dropped with its context still marks its listener.
    std::list<bool> stallMarks;
    bool stopping = false;  // on the home context
    OneOperation sweepRoom;  // the idle sweep's wait
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    // Keeps each context running while it has no connection.
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> busy;
    WorkerPool pool;
    asio::io_context& home;  // the listeners' context, the first one
    asio::steady_timer sweep;
    // Their sockets and timers end before the contexts they belong to.
    std::vector<std::unique_ptr<Listener>> listeners;
    size_t nextContext = 0;  // on the listeners' context
    DescriptorReserve reserve;  // on the listeners' context
    std::chrono::steady_clock::time_point lastReclaimLogged{};
    std::vector<std::thread> threads;
};

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Server::~Server() {
    stop();
}

void Server::handlerThreadsGone() noexcept {
    impl_->shared.handlersDrained();
}

[[gnu::cold]] std::string Server::listen(const std::string& address) {
    auto resolved = resolveListenAddress(address);
    if (auto* err = std::get_if<std::string>(&resolved)) return *err;
    const ListenEndpoint& local = std::get<ListenEndpoint>(resolved);
    tcp::endpoint endpoint;
    endpoint.resize(local.length);
    std::memcpy(endpoint.data(), &local.address, local.length);

    auto listener = std::make_unique<Impl::Listener>(impl_->home, impl_->stallMarks.emplace_back(false));
    auto& acceptor = listener->acceptor;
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
    impl_->listeners.push_back(std::move(listener));
    return "";
}

[[gnu::cold]] std::string Server::adopt(int fd) {
    auto listener = std::make_unique<Impl::Listener>(impl_->home, impl_->stallMarks.emplace_back(false));
    struct sockaddr_storage local {};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<struct sockaddr*>(&local), &length) != 0) {
        return "listen fd " + std::to_string(fd) + ": " + std::strerror(errno);
    }
    if (local.ss_family != AF_INET && local.ss_family != AF_INET6) {
        return "listen fd " + std::to_string(fd) + ": not a TCP socket";
    }
    beast::error_code ec;
    listener->acceptor.assign(local.ss_family == AF_INET ? tcp::v4() : tcp::v6(), fd, ec);
    if (ec) return "listen fd " + std::to_string(fd) + ": " + ec.message();
    impl_->listeners.push_back(std::move(listener));
    return "";
}

unsigned short Server::port() const {
    beast::error_code ec;
    if (impl_->listeners.empty()) return 0;
    return impl_->listeners.front()->acceptor.local_endpoint(ec).port();
}

namespace {
// A handler on an I/O thread that throws (out of memory, most likely) ends
// only its own connection: the session it belonged to is released, which
// closes it, and the thread goes on serving the others.
void runCatching(asio::io_context& ioc) {
    for (;;) {
        try {
            ioc.run();
            return;
        } catch (const std::exception& e) {
            log::printNoThrow("http: panic on an I/O thread: ", e.what());
        } catch (...) {
            log::printNoThrow("http: panic on an I/O thread: ", "unknown fault");
        }
    }
}
}  // namespace

void Server::serve() {
    for (auto& l : impl_->listeners) impl_->accept(*l);
    asio::post(impl_->home, [this] { impl_->sweepIdle(); });
    try {
        for (size_t i = 1; i < impl_->contexts.size(); i++) {
            asio::io_context& context = *impl_->contexts[i];
            impl_->threads.emplace_back([&context] { runCatching(context); });
        }
    } catch (...) {
        // No thread to be had (a process or memory limit): nothing served.
        for (auto& c : impl_->contexts) c->stop();
        for (auto& t : impl_->threads) t.join();
        impl_->threads.clear();
        throw;
    }
    runCatching(impl_->home);
    for (auto& t : impl_->threads) {
        if (t.joinable()) t.join();
    }
    impl_->threads.clear();
}

void Server::stop() {
    if (!impl_) return;
    asio::post(impl_->home, [this] {
        beast::error_code ec;
        impl_->stopping = true;
        for (auto& l : impl_->listeners) {
            l->acceptor.close(ec);
            l->retry.cancel();
        }
        impl_->sweep.cancel();
    });
    for (auto& c : impl_->contexts) c->stop();
}

}  // namespace hm::http
