/*
 * Measures the time to open a TCP connection to a host, name lookup included. checkExternalLatency
 * takes one shared lookup from a Resolver, then tries each port in turn, connecting to the
 * lookup's addresses in order until one succeeds within that port's deadline. Resolver runs each
 * blocking lookup on a detached thread and keeps its Flight in flights_ until that thread
 * finishes, so concurrent probes of one name share it. readExternalLatencies runs the measurement
 * for each host of a probe and collects the answers by host.
 */
#include "host/latency.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace hm::host {
namespace {

// Returned for every failure, whether no connection was made or it came too slowly.
const char kTimedOut[] = "超时";

Resolver::Addresses systemLookup(const std::string& host) {
    struct addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    // SOCK_STREAM stops getaddrinfo from listing each address once per socket type; no service is
    // asked for, as connectOne sets the port.
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* res = nullptr;
    Resolver::Addresses found;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) == 0) {
        for (auto* ai = res; ai != nullptr; ai = ai->ai_next) {
            struct sockaddr_storage ss {};
            // The copy is capped at the storage size; an empty result stands for a failed lookup.
            std::memcpy(&ss, ai->ai_addr, std::min<size_t>(ai->ai_addrlen, sizeof ss));
            found.push_back(ss);
        }
        ::freeaddrinfo(res);
    }
    return found;
}

bool connectOne(struct sockaddr_storage addr, unsigned short port,
                std::chrono::steady_clock::time_point deadline,
                const std::function<std::chrono::steady_clock::time_point()>& clock, int& fdOut) {
    // addr is a copy, so setting the port changes only this attempt; families other than IPv4 and
    // IPv6 are refused.
    socklen_t len;
    if (addr.ss_family == AF_INET) {
        reinterpret_cast<struct sockaddr_in*>(&addr)->sin_port = htons(port);
        len = sizeof(struct sockaddr_in);
    } else if (addr.ss_family == AF_INET6) {
        reinterpret_cast<struct sockaddr_in6*>(&addr)->sin6_port = htons(port);
        len = sizeof(struct sockaddr_in6);
    } else {
        return false;
    }
    const int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (::connect(fd, reinterpret_cast<struct sockaddr*>(&addr), len) == 0) {
        fdOut = fd;
        return true;
    }
    // The socket is nonblocking, so connect usually reports EINPROGRESS and completion is awaited
    // with poll.
    if (errno != EINPROGRESS) {
        ::close(fd);
        return false;
    }
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock());
        if (left.count() <= 0) break;
        struct pollfd p {
            fd, POLLOUT, 0
        };
        // The remaining time is truncated to whole milliseconds; adding one keeps poll from waking
        // before the deadline, e.g. 2.7 ms left gives 2 + 1 = 3.
        const int r = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
        // An interrupted poll loops and recomputes the time left.
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        int err = 0;
        socklen_t errLen = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen);
        // A socket that became writable with a pending error, such as a refused connection, counts
        // as a failure.
        if (err != 0) break;
        // On success the caller owns fdOut and must close it.
        fdOut = fd;
        return true;
    }
    ::close(fd);
    return false;
}

bool parsePort(const std::string& s, unsigned short& port) {
    // At most five digits, so v cannot overflow before the range check: "65536" is refused, "0"
    // accepted.
    if (s.empty() || s.size() > 5) return false;
    unsigned v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > 65535) return false;
    port = static_cast<unsigned short>(v);
    return true;
}

}  // namespace

Resolver::Addresses Resolver::Flight::wait(std::chrono::steady_clock::duration left) {
    std::unique_lock lock(mutex_);
    // A non-positive left skips waiting and only reports whether the lookup has already finished.
    if (left.count() > 0) ready_.wait_for(lock, left, [&] { return done_; });
    if (!done_) return {};
    return addresses_;
}

Resolver::Resolver(Lookup lookup) : lookup_(lookup ? std::move(lookup) : systemLookup) {}

// The Resolver must be owned by a shared_ptr, since the lookup thread captures shared_from_this().
std::shared_ptr<Resolver::Flight> Resolver::start(const std::string& name) {
    std::lock_guard lock(mutex_);
    if (auto it = flights_.find(name); it != flights_.end()) return it->second;
    auto flight = std::make_shared<Flight>();
    try {
        // The thread holds the resolver and the flight; a late answer is
        // kept by the flight for whoever still holds it, then dropped.
        std::thread([self = shared_from_this(), flight, name] {
            Addresses found = self->lookup_(name);
            {
                // The name leaves flights_ before the answer is published, so flights_ holds only
                // running lookups and a later start begins a fresh one.
                std::lock_guard lock(self->mutex_);
                self->flights_.erase(name);
            }
            std::lock_guard lock(flight->mutex_);
            flight->addresses_ = std::move(found);
            flight->done_ = true;
            flight->ready_.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        flight->done_ = true;  // no thread: the lookup fails
        // done_ is set without the flight's lock because no other thread holds the flight yet; it
        // is not stored, so the next start tries again.
        return flight;
    }
    flights_.emplace(name, flight);
    return flight;
}

size_t Resolver::inFlight() {
    std::lock_guard lock(mutex_);
    return flights_.size();
}

const std::shared_ptr<Resolver>& systemResolver() {
    // The shared_ptr is allocated once and never deleted, so the resolver lives until the process
    // ends.
    static const auto* resolver = new std::shared_ptr<Resolver>(std::make_shared<Resolver>());
    return *resolver;
}

const std::vector<std::string>& referenceHosts() {
    static const std::vector<std::string> hosts{"www.baidu.com", "www.google.com", "github.com"};
    return hosts;
}

std::string checkExternalLatency(const std::string& host, std::chrono::milliseconds limit,
                                 const std::vector<std::string>& ports, const Clock& now,
                                 const std::shared_ptr<Resolver>& resolver) {
    // Every deadline and the measurement come from the same clock.
    const std::function<std::chrono::steady_clock::time_point()> clock = [&] {
        return now ? now() : std::chrono::steady_clock::now();
    };
    // The start is taken before any attempt, so the reported time includes the lookup and any
    // failed ports.
    const auto start = clock();
    // One lookup serves both ports: an attempt that ran out of time waiting
    // for it lets the next attempt go on waiting, each within its own limit.
    const auto lookup = resolver->start(host);
    int fd = -1;
    for (const auto& p : ports) {
        unsigned short port;
        if (!parsePort(p, port)) continue;
        const auto deadline = clock() + limit;
        bool connected = false;
        // When the lookup is not done by this port's deadline the list is empty, and the next port
        // waits on the same lookup again.
        for (const auto& addr : lookup->wait(deadline - clock())) {
            if (connectOne(addr, port, deadline, clock, fd)) {
                connected = true;
                break;
            }
        }
        if (connected) break;
    }
    if (fd < 0) return kTimedOut;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock() - start).count();
    ::close(fd);
    // Half the limit by integer division: with 3000 ms, 1500 ms gives "1500 ms" and 1501 ms gives
    // kTimedOut.
    if (elapsed > limit.count() / 2) return kTimedOut;
    return std::to_string(elapsed) + " ms";
}

std::map<std::string, std::string> readExternalLatencies(const LatencyProbe& probe) {
    std::map<std::string, std::string> out;
    for (const auto& h : probe.hosts) {
        // A host listed twice is probed twice and keeps the last answer; a probe without a
        // resolver uses the process-wide one.
        out[h] = checkExternalLatency(h, probe.limit, probe.ports, probe.now,
                                      probe.resolver ? probe.resolver : systemResolver());
    }
    return out;
}

}  // namespace hm::host
