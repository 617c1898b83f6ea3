/*
 * Turns an HTTP Authorization field value into a user and password. The scheme "Basic " is matched
 * without regard to case, spaces around the token are trimmed, and the token is checked as base64
 * before OpenSSL decodes it. The decoded text is split at its first colon. Any field that fails
 * one of these steps yields nullopt.
 */
#include "access/basic_auth.h"

#include <openssl/evp.h>
#include <strings.h>

namespace hm::access {

std::optional<Credentials> parseBasicAuthorization(std::string_view field) {
    constexpr std::string_view kScheme = "Basic ";
    if (field.size() < kScheme.size() ||
        strncasecmp(field.data(), kScheme.data(), kScheme.size()) != 0) {
        return std::nullopt;
    }
    std::string_view token = field.substr(kScheme.size());
    while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
    while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
    if (token.empty() || token.size() % 4 != 0) return std::nullopt;
    for (const char c : token) {
        const bool base64 = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
        if (!base64) return std::nullopt;
    }
    size_t padding = 0;
    while (padding < 2 && token[token.size() - 1 - padding] == '=') padding++;
    if (token.substr(0, token.size() - padding).find('=') != std::string_view::npos) {
        return std::nullopt;  // '=' only at the end
    }
    // EVP_DecodeBlock decodes whole 4-character groups and counts padding as zero bytes in n, so
    // the padding is subtracted. For example, "YTo=" decodes to n = 3, which becomes 2 bytes "a:",
    // giving user "a" and an empty password.
    std::string decoded(token.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                  reinterpret_cast<const unsigned char*>(token.data()),
                                  static_cast<int>(token.size()));
    if (n < 0 || static_cast<size_t>(n) < padding) return std::nullopt;
    decoded.resize(static_cast<size_t>(n) - padding);
    // The split is at the first colon, so the password may itself hold colons while the user never
    // does.
    const size_t colon = decoded.find(':');
    if (colon == std::string::npos) return std::nullopt;
    return Credentials{decoded.substr(0, colon), decoded.substr(colon + 1)};
}

}  // namespace hm::access
