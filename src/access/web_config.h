#pragma once
// The web configuration file: the node exporter's format (TLS, users with
// bcrypt hashes, extra response headers, a rate limit), so that a file
// written for it works here unchanged, plus the service's own rules under
// the top-level key "hostmon".

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "http/tls.h"
#include "log/log.h"

namespace hm::access {

struct RateLimit {
    std::chrono::nanoseconds interval{0};  // one request's worth of tokens comes back per interval
    int burst = 0;
};

// The service's own rules ("hostmon:" in the file).
struct ServiceRules {
    // Origins whose pages may read answers across origins; empty: any (the
    // default, as without a file).
    std::vector<std::string> allowedOrigins;
    // Host field values accepted; empty: any.
    std::vector<std::string> allowedHosts;
    // Opt-in: top processes without their arguments; no system log lines.
    bool redactProcessArguments = false;
    bool redactSystemLogs = false;
};

struct WebConfig {
    std::optional<http::TlsSettings> tls;
    std::vector<std::pair<std::string, std::string>> headers;  // in file order
    std::vector<std::pair<std::string, std::string>> users;    // name, bcrypt hash
    std::optional<RateLimit> rateLimit;
    ServiceRules rules;
    // The file itself and every file it names: a change to any is a reload.
    std::vector<std::string> files;
};

// Reads and checks the file; the error names the file and, where it can,
// the line and the key. Relative paths in it are taken from the file's
// directory. Every user's hash is checked to be a bcrypt hash the system's
// crypt accepts; the certificate and key are not read here (makeTlsContext
// does that).
std::variant<WebConfig, std::string> loadWebConfig(const std::string& path);

// The duration text of the node exporter's file ("1s", "500ms"): the one
// rule of the service's log layer, which its command line shares.
using log::parseDuration;

}  // namespace hm::access
