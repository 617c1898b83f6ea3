#pragma once
// The web configuration's rules for each request: which hosts are served,
// how many requests per interval, who may read, and what the answer carries
// (cross-origin rule, extra headers). A policy is one configuration's rules;
// a reload makes a new one, and each request follows the one current when it
// arrived.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "access/password.h"
#include "access/web_config.h"
#include "http/types.h"

namespace hm::access {

// A token bucket: burst requests at once, one more per interval.
class RateLimiter {
  public:
    RateLimiter(std::chrono::nanoseconds interval, int burst);
    // Whether a request may go now (and takes its token).
    bool take(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

  private:
    std::mutex mutex_;
    const double perToken_;  // seconds
    const double burst_;
    double tokens_;
    std::chrono::steady_clock::time_point last_;
};

struct Policy {
    std::shared_ptr<Users> users;  // nullptr: no credentials asked
    std::vector<std::pair<std::string, std::string>> headers;
    ServiceRules rules;
    std::shared_ptr<RateLimiter> limiter;  // nullptr: no limit
};

std::shared_ptr<const Policy> makePolicy(const WebConfig& config);

// The realm browsers show in their password prompt.
inline constexpr const char* kRealm = "hostmon";

// The chain with the current policy's rules around next.
http::Handler guard(std::function<std::shared_ptr<const Policy>()> current, http::Handler next);

// Whether r's credentials would cost a bcrypt run under policy.
bool mayBlock(const Policy& policy, const http::Request& r);

}  // namespace hm::access
