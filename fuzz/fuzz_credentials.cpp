// The Authorization field's credentials: any field parses or is refused
// without fault, and any user (without a colon) and password encoded as a
// Basic field come back exactly, whatever their bytes.

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "access/basic_auth.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string raw(reinterpret_cast<const char*>(data), size);
    (void)hm::access::parseBasicAuthorization(raw);
    if (const auto c = hm::access::parseBasicAuthorization("Basic " + raw)) {
        // Whatever parsed was base64 of "user:password".
        if (c->user.find(':') != std::string::npos) __builtin_trap();
    }

    // The input as user and password: everything before the first colon is
    // the user, the rest the password.
    const std::string pair = raw;
    std::string encoded(4 * ((pair.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                  reinterpret_cast<const unsigned char*>(pair.data()),
                                  static_cast<int>(pair.size()));
    encoded.resize(static_cast<size_t>(n));
    const auto back = hm::access::parseBasicAuthorization("Basic " + encoded);
    const size_t colon = pair.find(':');
    if (colon == std::string::npos) {
        if (back) __builtin_trap();  // no colon, no credentials
        return 0;
    }
    if (!back || back->user != pair.substr(0, colon) || back->password != pair.substr(colon + 1)) {
        __builtin_trap();
    }
    return 0;
}
