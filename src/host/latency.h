#pragma once
// TCP connect time to public reference hosts: port 80, then 443, each
// attempt (name lookup included) bounded by the limit.

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hm::host {

using Clock = std::function<std::chrono::steady_clock::time_point()>;

// Name lookups that a caller can stop waiting for, at most one in flight
// per name. getaddrinfo has no timeout of its own, so a lookup runs on a
// thread of its own; callers that find a lookup of the same name running
// wait for that one (each within its own deadline) instead of starting
// another, so a stalled resolver costs one thread per name, not one per
// request.
class Resolver : public std::enable_shared_from_this<Resolver> {
  public:
    using Addresses = std::vector<struct sockaddr_storage>;
    // The blocking lookup itself; the system resolver when empty.
    using Lookup = std::function<Addresses(const std::string& name)>;

    class Flight {
      public:
        // The addresses, or nothing when the lookup failed or is not done
        // within `left`.
        Addresses wait(std::chrono::steady_clock::duration left);

      private:
        friend class Resolver;
        std::mutex mutex_;
        std::condition_variable ready_;
        bool done_ = false;
        Addresses addresses_;
    };

    explicit Resolver(Lookup lookup = {});
    // The lookup of name in flight, or a new one.
    std::shared_ptr<Flight> start(const std::string& name);
    // Lookups running right now.
    size_t inFlight();

  private:
    Lookup lookup_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Flight>, std::less<>> flights_;
};

// The process-wide resolver over the system's getaddrinfo.
const std::shared_ptr<Resolver>& systemResolver();

struct LatencyProbe {
    std::vector<std::string> hosts;  // probed one after another
    std::vector<std::string> ports{"80", "443"};
    std::chrono::milliseconds limit{3000};  // per connection attempt
    // The one clock of a probe: it times the connection and sets every
    // attempt's deadline. The monotonic clock when empty.
    Clock now;
    std::shared_ptr<Resolver> resolver = systemResolver();
};

// The fixed reference hosts: a large search engine of mainland China, a
// global search engine, a public code-hosting site.
const std::vector<std::string>& referenceHosts();

// "N ms" (whole milliseconds, truncated) or "超时" when every attempt failed
// or the connection took more than half the limit.
std::string checkExternalLatency(const std::string& host, std::chrono::milliseconds limit,
                                 const std::vector<std::string>& ports = {"80", "443"},
                                 const Clock& now = {},
                                 const std::shared_ptr<Resolver>& resolver = systemResolver());

std::map<std::string, std::string> readExternalLatencies(const LatencyProbe& probe);

}  // namespace hm::host
