#pragma once
// The listen address "host:port": how it is split, which ports are valid,
// and which local endpoint it names.

#include <sys/socket.h>

#include <optional>
#include <string>
#include <variant>

namespace hm::http {

// A listen port: decimal digits (a leading '+' allowed) from 0 to 65535, or a
// TCP service name known to the system; nullopt for anything else.
std::optional<unsigned short> resolvePort(const std::string& text);

// Splits "host:port" the way listen addresses are written: a host holding
// colons must be in brackets. Returns the error text, or "" on success.
std::string splitHostPort(const std::string& address, std::string& host, std::string& port);

// The endpoint to bind for "host:port", or the text of why there is none
// ("listen tcp ADDRESS: ..."). An empty host means every local address: the
// dual-stack IPv6 wildcard when the system has one. `everyAddress` tells the
// caller to accept IPv4 on that IPv6 socket too.
struct ListenEndpoint {
    struct sockaddr_storage address {};
    socklen_t length = 0;
    bool everyAddress = false;
};
std::variant<ListenEndpoint, std::string> resolveListenAddress(const std::string& address);

}  // namespace hm::http
