#pragma once
// TCP connect time to public reference hosts: port 80, then 443, each
// attempt (name lookup included) bounded by the limit.

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace hm::host {

using Clock = std::function<std::chrono::steady_clock::time_point()>;

struct LatencyProbe {
    std::vector<std::string> hosts;  // probed one after another
    std::vector<std::string> ports{"80", "443"};
    std::chrono::milliseconds limit{3000};  // per connection attempt
    Clock now;                              // monotonic clock; the real one when empty
};

// The fixed reference hosts: a large search engine of mainland China, a
// global search engine, a public code-hosting site.
const std::vector<std::string>& referenceHosts();

// "N ms" (whole milliseconds, truncated) or "超时" when every attempt failed
// or the connection took more than half the limit.
std::string checkExternalLatency(const std::string& host, std::chrono::milliseconds limit,
                                 const std::vector<std::string>& ports = {"80", "443"},
                                 const Clock& now = {});

std::map<std::string, std::string> readExternalLatencies(const LatencyProbe& probe);
std::map<std::string, std::string> readExternalLatencies();

}  // namespace hm::host
