/*
 * Turns a listen address into an endpoint to bind, in three steps: splitHostPort separates the
 * host and port text, resolvePort turns the port into a number, and resolveListenAddress looks the
 * pair up with getaddrinfo and copies one result out. Each failure comes back as error text, not
 * as an exception, and resolveListenAddress puts the "listen tcp ADDRESS: " prefix around the
 * messages of the inner steps.
 */
#include "http/listen_address.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <string_view>

namespace hm::http {

[[gnu::cold]] std::string splitHostPort(const std::string& address, std::string& host,
                                        std::string& port) {
    const char* problem = nullptr;
    // A bracketed host: "[::1]:8080" gives host "::1" and port "8080", and the colon must come
    // right after ']'.
    if (!address.empty() && address.front() == '[') {
        const size_t close = address.find(']');
        if (close == std::string::npos) {
            problem = "missing ']' in address";
        } else if (close + 1 == address.size() || address[close + 1] != ':') {
            problem = "missing port in address";
        } else {
            host = address.substr(1, close - 1);
            port = address.substr(close + 2);
            // A port that still holds a colon, as in "[::1]:80:90", is refused rather than cut
            // short.
            if (port.find(':') != std::string::npos) problem = "too many colons in address";
        }
    } else if (const size_t colon = address.rfind(':'); colon == std::string::npos) {
        problem = "missing port in address";
    } else {
        host = address.substr(0, colon);
        port = address.substr(colon + 1);
        if (host.find(':') != std::string::npos) {
            problem = "too many colons in address";
        } else if (host.find_first_of("[]") != std::string::npos ||
                   port.find(']') != std::string::npos) {
            problem = "unexpected '[' or ']' in address";
        }
    }
    // Empty text means success; host and port may already be written when a problem is reported.
    if (problem == nullptr) return "";
    return "address " + address + ": " + problem;
}

[[gnu::cold]] std::optional<unsigned short> resolvePort(const std::string& text) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
        unsigned long value = 0;
        for (const char c : digits) {
            value = value * 10 + static_cast<unsigned long>(c - '0');
            // Checked after each digit, so "65536" fails at its last digit and a long run of
            // digits fails before the unsigned long could wrap.
            if (value > 65535) return std::nullopt;  // also stops before any overflow
        }
        return static_cast<unsigned short>(value);
    }
    // Not a number: a service name ("http"), as /etc/services lists it.
    struct servent entry {};
    struct servent* found = nullptr;
    char buf[4096];
    // An empty text never reaches the lookup; a nonzero return and a null found both count as an
    // unknown name.
    if (text.empty() ||
        getservbyname_r(text.c_str(), "tcp", &entry, buf, sizeof buf, &found) != 0 ||
        found == nullptr) {
        return std::nullopt;
    }
    // s_port is held in network byte order, hence ntohs.
    return ntohs(static_cast<uint16_t>(found->s_port));
}

[[gnu::cold]] std::variant<ListenEndpoint, std::string> resolveListenAddress(
    const std::string& address) {
    const auto fail = [&](const std::string& why) { return "listen tcp " + address + ": " + why; };
    std::string host, port;
    if (std::string err = splitHostPort(address, host, port); !err.empty()) return fail(err);
    // An empty port, as in "localhost:", is taken as port 0.
    const auto number = resolvePort(port.empty() ? "0" : port);
    if (!number) return fail("address " + port + ": invalid port");
    // The number goes on as decimal text with AI_NUMERICSERV, so getaddrinfo does no second
    // service lookup.
    const std::string portText = std::to_string(*number);
    struct addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    struct addrinfo* result = nullptr;
    const int rc =
        getaddrinfo(host.empty() ? nullptr : host.c_str(), portText.c_str(), &hints, &result);
    if (rc != 0) {
        // The message names the host, or the port when the host is empty.
        return fail("lookup " + (host.empty() ? port : host) + ": " + gai_strerror(rc));
    }
    // An empty host means every local address: prefer the dual-stack
    // IPv6 wildcard, else the first address the lookup gave.
    const struct addrinfo* chosen = result;
    if (host.empty()) {
        for (auto* ai = result; ai != nullptr; ai = ai->ai_next) {
            // The loop keeps the last AF_INET6 result in the list, not the first.
            if (ai->ai_family == AF_INET6) chosen = ai;
        }
    }
    ListenEndpoint out;
    out.length = chosen->ai_addrlen;
    std::memcpy(&out.address, chosen->ai_addr, chosen->ai_addrlen);
    out.everyAddress = host.empty() && chosen->ai_family == AF_INET6;
    // chosen points into result, so its bytes are copied out before the list is freed.
    freeaddrinfo(result);
    return out;
}

}  // namespace hm::http
