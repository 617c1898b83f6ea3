#include "http/idle.h"

#include <utility>
#include <vector>

namespace hm::http::detail {

IdleConnections::Handle IdleConnections::add(std::weak_ptr<void> session, Close close,
                                             bool& listed) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Taken under the lock, so the list stays in the order of its times.
    entries_.push_back(Entry{Clock::now(), std::move(session), close, &listed});
    listed = true;
    return std::prev(entries_.end());
}

void IdleConnections::remove(Handle handle, bool& listed) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!listed) return;
    entries_.erase(handle);
    listed = false;
}

// Runs every few seconds, or when descriptors run out: kept with the cold
// code, out of the stretch an idle service keeps resident.
[[gnu::cold]] std::size_t IdleConnections::reclaim(Clock::time_point cutoff, std::size_t oldest) {
    std::vector<std::pair<std::weak_ptr<void>, Close>> taken;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        while (!entries_.empty()) {
            Entry& e = entries_.front();
            if (e.since > cutoff) {
                if (oldest == 0) break;
                oldest--;
            }
            *e.listed = false;
            taken.emplace_back(std::move(e.session), e.close);
            entries_.pop_front();
        }
    }
    std::size_t asked = 0;
    for (auto& [weak, close] : taken) {
        if (auto session = weak.lock()) {
            close(session);
            asked++;
        }
    }
    return asked;
}

}  // namespace hm::http::detail
