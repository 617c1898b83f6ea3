#pragma once
// The credentials of an Authorization field of the Basic scheme (RFC 7617).

#include <optional>
#include <string>
#include <string_view>

namespace hm::access {

struct Credentials {
    std::string user;
    std::string password;
};

// "Basic base64(user:password)", the scheme's name in any case; nullopt for
// another scheme, base64 that does not decode (padding included), or no
// colon. The bytes are taken as they are: a user name or password need not
// be UTF-8.
std::optional<Credentials> parseBasicAuthorization(std::string_view field);

}  // namespace hm::access
