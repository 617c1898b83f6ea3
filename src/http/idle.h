#pragma once
// Keep-alive connections waiting for their next request, oldest first. The
// server closes those idle past the limit, and the oldest ones when accept
// runs out of descriptors, so idle clients cannot lock new ones out.
// Internal to the server.

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>

namespace hm::http::detail {

class IdleConnections {
  public:
    using Clock = std::chrono::steady_clock;
    // Asks a session to end its idle wait; called without the lock held,
    // on whatever thread reclaims it.
    using Close = void (*)(const std::shared_ptr<void>& session);

    struct Entry {
        Clock::time_point since;
        std::weak_ptr<void> session;
        Close close;
        bool* listed;  // the session's own flag; written under the lock only
    };
    using Handle = std::list<Entry>::iterator;

    // Lists a session from now on; `listed` turns true, and false again
    // when the session is taken out by either side.
    Handle add(std::weak_ptr<void> session, Close close, bool& listed);
    // Takes a session out unless a reclaim already did.
    void remove(Handle handle, bool& listed);
    // Closes every session idle since `cutoff` or earlier, and then up to
    // `oldest` more, longest idle first. Returns how many were asked.
    std::size_t reclaim(Clock::time_point cutoff, std::size_t oldest = 0);

  private:
    std::mutex mutex_;
    std::list<Entry> entries_;  // in the order they were listed
};

}  // namespace hm::http::detail
