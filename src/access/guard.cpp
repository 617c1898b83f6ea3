#include "access/guard.h"

#include <algorithm>
#include <cmath>

#include "access/basic_auth.h"
#include "http/respond.h"
#include "log/log.h"

namespace hm::access {
namespace {

bool listed(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

void refuse(http::ResponseWriter& w, int status, const char* text) {
    w.header().set("Content-Type", "text/plain; charset=utf-8");
    w.writeHeader(status);
    w.write(text);
}

// One line a fail2ban filter can match:
// "http: authentication failed for user "NAME" from ADDRESS:PORT".
void logFailure(const http::Request& r, const Credentials* given) {
    std::string line = "http: authentication failed for user \"";
    if (given != nullptr) {
        // Escaped like every logged text, and its quotes too: the name ends
        // where the line's quote is.
        std::string user;
        log::appendEscaped(user, given->user);
        for (const char c : user) {
            if (c == '"') {
                line += "\\x22";
            } else {
                line += c;
            }
        }
    }
    line += "\" from ";
    log::appendEscaped(line, r.peer.empty() ? "?" : r.peer);
    log::print(line);
}

// The cross-origin rule: a listed origin is echoed (the answer then depends
// on Origin) with credentials allowed, any other gets no cross-origin header
// at all. "*" is never echoed with credentials: only an origin named in the
// list is.
void applyOrigins(http::ResponseWriter& w, const http::Request& r, const ServiceRules& rules) {
    if (rules.allowedOrigins.empty()) return;
    auto& h = w.amendHeaders();
    const bool allowed = !r.origin.empty() && listed(rules.allowedOrigins, r.origin);
    if (allowed) {
        if (h.get("Access-Control-Allow-Origin") != nullptr) {
            h.set("Access-Control-Allow-Origin", r.origin);
            // A listed origin may send the credentials the service asks for:
            // the preflight allows the Authorization field, and the answer
            // may be read by a page that let the browser attach them.
            h.set("Access-Control-Allow-Credentials", "true");
            if (h.get("Access-Control-Allow-Headers") != nullptr) {
                h.set("Access-Control-Allow-Headers", "Content-Type, Authorization");
            }
        }
    } else {
        h.remove("Access-Control-Allow-Origin");
        h.remove("Access-Control-Allow-Methods");
        h.remove("Access-Control-Allow-Headers");
        h.remove("Access-Control-Expose-Headers");
    }
    const std::string* vary = h.get("Vary");
    h.set("Vary", vary != nullptr ? *vary + ", Origin" : std::string("Origin"));
}

}  // namespace

RateLimiter::RateLimiter(std::chrono::nanoseconds interval, int burst)
    : perToken_(std::chrono::duration<double>(interval).count()),
      burst_(burst),
      tokens_(burst),
      last_(std::chrono::steady_clock::now()) {}

bool RateLimiter::take(std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (now > last_) {
        tokens_ = std::min(
            burst_, tokens_ + std::chrono::duration<double>(now - last_).count() / perToken_);
        last_ = now;
    }
    if (tokens_ < 1) return false;
    tokens_ -= 1;
    return true;
}

std::shared_ptr<const Policy> makePolicy(const WebConfig& config) {
    auto p = std::make_shared<Policy>();
    if (!config.users.empty()) p->users = std::make_shared<Users>(config.users);
    p->headers = config.headers;
    p->rules = config.rules;
    if (config.rateLimit) {
        p->limiter =
            std::make_shared<RateLimiter>(config.rateLimit->interval, config.rateLimit->burst);
    }
    return p;
}

bool mayBlock(const Policy& policy, const http::Request& r) {
    if (!policy.users || r.method == "OPTIONS") return false;
    const auto given = parseBasicAuthorization(r.authorization);
    return given && !policy.users->known(given->user, given->password);
}

http::Handler guard(std::function<std::shared_ptr<const Policy>()> current, http::Handler next) {
    return [current = std::move(current), next = std::move(next)](http::ResponseWriter& w,
                                                                  const http::Request& r) {
        const std::shared_ptr<const Policy> p = current();
        const auto finish = [&] {
            for (const auto& [name, value] : p->headers) w.amendHeaders().set(name, value);
        };
        if (!p->rules.allowedHosts.empty() && !listed(p->rules.allowedHosts, r.host)) {
            refuse(w, 421, "421 misdirected request\n");
            finish();
            return;
        }
        if (p->limiter && !p->limiter->take()) {
            refuse(w, 429, "429 too many requests\n");
            finish();
            return;
        }
        if (p->users && r.method != "OPTIONS") {
            const auto given = parseBasicAuthorization(r.authorization);
            if (!given || !p->users->check(given->user, given->password)) {
                if (!r.authorization.empty()) logFailure(r, given ? &*given : nullptr);
                w.header().set("WWW-Authenticate",
                               std::string("Basic realm=\"") + kRealm + "\", charset=\"UTF-8\"");
                http::respondJSON(w, 401, http::Envelope{{"error", "unauthorized"}});
                finish();
                return;
            }
        }
        next(w, r);
        w.whenComplete([p, &r](http::ResponseWriter& done) {
            applyOrigins(done, r, p->rules);
            for (const auto& [name, value] : p->headers) done.amendHeaders().set(name, value);
        });
    };
}

}  // namespace hm::access
