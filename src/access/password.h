#pragma once
// Passwords: bcrypt hashes made and checked by the system's crypt (libcrypt),
// and the outcome of checked credentials kept so that a client polling with
// the same credentials pays for bcrypt once, not per request.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

typedef struct evp_mac_ctx_st EVP_MAC_CTX;

namespace hm::access {

// "" when hash is a bcrypt hash ($2a$, $2b$ or $2y$) that crypt takes as a
// setting, else why not.
std::string checkBcryptHash(const std::string& hash);

// Whether password hashes to hash, compared in constant time.
bool bcryptMatches(std::string_view password, const std::string& hash);

// A new bcrypt hash of password at the given cost; "" when crypt fails.
std::string hashPassword(std::string_view password, int cost = 10);

// The users of one configuration and what was found of their credentials.
class Users {
  public:
    explicit Users(std::vector<std::pair<std::string, std::string>> users);
    bool empty() const { return hashes_.empty(); }
    // Whether the pair is right: from the cache when it was checked before,
    // else by bcrypt (about 100 ms). An unknown user is checked against a
    // hash of the same cost, so the time tells nobody who exists.
    bool check(std::string_view user, std::string_view password);
    // Whether check() would answer without bcrypt.
    bool known(std::string_view user, std::string_view password) const;

    static constexpr size_t kCacheLimit = 4096;

  private:
    using Key = std::array<unsigned char, 32>;
    Key keyOf(std::string_view user, std::string_view password) const;
    struct KeyHash {
        size_t operator()(const Key& k) const;
    };

    std::unordered_map<std::string, std::string> hashes_;
    std::string dummy_;                       // a hash no password of a client matches
    // HMAC-SHA-256 keyed with a secret of this process (the secret itself
    // is not kept): it keys the cache, so no password is stored.
    struct MacFree {
        void operator()(EVP_MAC_CTX* ctx) const;
    };
    std::unique_ptr<EVP_MAC_CTX, MacFree> keyed_;
    uint64_t id_;  // tells the threads' copies of keyed_ apart from an earlier set's
    mutable std::mutex mutex_;
    std::unordered_map<Key, bool, KeyHash> outcomes_;
};

}  // namespace hm::access
