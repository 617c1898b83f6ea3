#include "access/password.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/core_names.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

namespace hm::access {
namespace {

bool bcryptPrefix(const std::string& hash) {
    return hash.size() > 7 && hash[0] == '$' && hash[1] == '2' &&
           (hash[2] == 'a' || hash[2] == 'b' || hash[2] == 'y') && hash[3] == '$';
}

// crypt_rn with its large scratch area on the heap, not the stack.
std::optional<std::string> cryptOf(std::string_view password, const std::string& setting) {
    auto data = std::make_unique<struct crypt_data>();
    const std::string phrase(password);
    const char* out = crypt_rn(phrase.c_str(), setting.c_str(), data.get(), sizeof *data);
    if (out == nullptr || out[0] == '*') return std::nullopt;
    return std::string(out);
}

int costOf(const std::string& hash) {
    // $2b$10$...: the two digits after the second '$'.
    if (hash.size() < 7 || hash[6] != '$') return 10;
    return (hash[4] - '0') * 10 + (hash[5] - '0');
}

}  // namespace

std::string checkBcryptHash(const std::string& hash) {
    if (!bcryptPrefix(hash)) return "not a bcrypt hash ($2a$, $2b$ or $2y$)";
    if (hash.size() != 60)
        return "a bcrypt hash has 60 characters, this one " + std::to_string(hash.size());
    if (!cryptOf("", hash)) return "the system's crypt does not take this bcrypt hash";
    return "";
}

bool bcryptMatches(std::string_view password, const std::string& hash) {
    const auto out = cryptOf(password, hash);
    if (!out || out->size() != hash.size()) {
        return false;
    }
    return CRYPTO_memcmp(out->data(), hash.data(), hash.size()) == 0;
}

std::string hashPassword(std::string_view password, int cost) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    if (crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), nullptr, 0, setting,
                         sizeof setting) == nullptr) {
        return "";
    }
    return cryptOf(password, setting).value_or("");
}

namespace {
std::atomic<uint64_t> lastUsersId{0};
}  // namespace

Users::Users(std::vector<std::pair<std::string, std::string>> users) : id_(++lastUsersId) {
    int cost = 10;
    for (auto& [name, hash] : users) {
        cost = costOf(hash);
        hashes_.emplace(std::move(name), std::move(hash));
    }
    std::array<unsigned char, 32> secret{};
    RAND_bytes(secret.data(), static_cast<int>(secret.size()));
    // Keyed once: each thread then copies the keyed state (see keyOf)
    // instead of fetching the algorithm and keying it again per request (a
    // one-shot HMAC costs about as much as the rest of a request).
    if (EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr)) {
        keyed_.reset(EVP_MAC_CTX_new(mac));
        EVP_MAC_free(mac);
        char digest[] = "SHA256";
        const OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
            OSSL_PARAM_construct_end()};
        if (keyed_ && EVP_MAC_init(keyed_.get(), secret.data(), secret.size(), params) != 1) {
            keyed_.reset();
        }
    }
    OPENSSL_cleanse(secret.data(), secret.size());
    if (!hashes_.empty()) {
        unsigned char noise[16];
        RAND_bytes(noise, sizeof noise);
        dummy_ = hashPassword(std::string_view(reinterpret_cast<char*>(noise), sizeof noise), cost);
    }
}

void Users::MacFree::operator()(EVP_MAC_CTX* ctx) const {
    EVP_MAC_CTX_free(ctx);
}

size_t Users::KeyHash::operator()(const Key& k) const {
    size_t h;
    std::memcpy(&h, k.data(), sizeof h);
    return h;
}

Users::Key Users::keyOf(std::string_view user, std::string_view password) const {
    // HMAC-SHA-256 under a secret of this process: the cache holds no
    // password, nor anything that tells one.
    Key key{};
    // Each thread keeps its own copy of the keyed state and starts it again
    // (same key) for each pair: a copy per request cost as much again.
    thread_local struct {
        uint64_t owner = 0;
        std::unique_ptr<EVP_MAC_CTX, MacFree> ctx;
    } mine;
    if (mine.owner != id_ || !mine.ctx) {
        mine.ctx.reset(keyed_ ? EVP_MAC_CTX_dup(keyed_.get()) : nullptr);
        mine.owner = id_;
    } else if (EVP_MAC_init(mine.ctx.get(), nullptr, 0, nullptr) != 1) {
        mine.ctx.reset();
    }
    EVP_MAC_CTX* const ctx = mine.ctx.get();
    if (ctx == nullptr) {
        // No MAC to be had (out of memory): a key no pair has, so nothing is
        // taken from or added to the cache under it by mistake.
        RAND_bytes(key.data(), static_cast<int>(key.size()));
        return key;
    }
    static const unsigned char kSeparator = 0;
    size_t len = 0;
    EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(user.data()), user.size());
    EVP_MAC_update(ctx, &kSeparator, 1);
    EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(password.data()), password.size());
    EVP_MAC_final(ctx, key.data(), &len, key.size());
    return key;
}

bool Users::known(std::string_view user, std::string_view password) const {
    const Key key = keyOf(user, password);
    std::lock_guard lock(mutex_);
    return outcomes_.count(key) != 0;
}

bool Users::check(std::string_view user, std::string_view password) {
    const Key key = keyOf(user, password);
    {
        std::lock_guard lock(mutex_);
        if (const auto it = outcomes_.find(key); it != outcomes_.end()) return it->second;
    }
    const auto it = hashes_.find(std::string(user));
    const bool right = it != hashes_.end() ? bcryptMatches(password, it->second)
                                           : (bcryptMatches(password, dummy_), false);
    std::lock_guard lock(mutex_);
    if (outcomes_.size() >= kCacheLimit) outcomes_.clear();
    outcomes_.emplace(key, right);
    return right;
}

}  // namespace hm::access
