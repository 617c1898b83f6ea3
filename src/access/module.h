#pragma once
// What the access module gives the service: the web configuration's rules
// around the handler chain, its TLS transport, and the rules the answers
// themselves follow. The module (hostmon-access.so) is loaded only when a
// web configuration is named, so that a service without one never maps the
// TLS, YAML and crypt libraries.

#include <functional>
#include <memory>
#include <string>

#include "http/transport.h"
#include "http/types.h"

namespace hm::access {

// What the answers leave out, by the file's own rules.
struct AnswerRules {
    bool redactProcessArguments = false;
    bool redactSystemLogs = false;
};

class Module {
  public:
    virtual ~Module() = default;
    // The chain with the file's rules around it: accepted hosts, the rate
    // limit, credentials (every method but OPTIONS), then, on the answer,
    // the cross-origin rule and the extra headers.
    virtual http::Handler guard(http::Handler next) = 0;
    // Whether checking r's credentials may take a bcrypt run (so the
    // request belongs on a handler thread, not an I/O thread).
    virtual bool mayBlock(const http::Request& r) const = 0;
    // TLS for every connection, or nullptr for plain TCP.
    virtual std::shared_ptr<http::Transport> transport() = 0;
    // Calls apply with the answer rules now and after each reload, and
    // starts watching the file and the files it names.
    virtual void watch(std::function<void(const AnswerRules&)> apply) = 0;
};

// The module's entry point: the configuration in path, or nullptr with
// the reason in error.
using OpenModule = Module* (*)(const std::string& path, std::string& error);
inline constexpr const char* kOpenModuleSymbol = "hostmon_access_open";

// A bcrypt hash of password (cost 10) on out and true, or false and why not
// on out; for --hash-password.
using HashPassword = bool (*)(const std::string& password, std::string& out);
inline constexpr const char* kHashPasswordSymbol = "hostmon_hash_password";

}  // namespace hm::access
