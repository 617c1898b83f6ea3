// The access layer on its own: the Authorization field, the web
// configuration file, passwords, the rate limit and the rules each request
// passes, in process.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "access/basic_auth.h"
#include "access/guard.h"
#include "access/password.h"
#include "access/web_config.h"
#include "support.h"

namespace hm::access {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

// The table pairs each Authorization field with the user and password parseBasicAuthorization must
// return, or nullopt where it must refuse. The cases cover the scheme's case, blanks around the
// token, empty user or password, a split at the first colon only, bytes that are not UTF-8, and
// base64 that is short, has foreign characters, pads inside or decodes without a colon.
TEST(BasicAuthorization, TheFieldsForms) {
    struct Case {
        std::string field;
        std::optional<std::pair<std::string, std::string>> want;
    };
    const Case cases[] = {
        {"Basic YWxpY2U6c2VjcmV0", std::pair{"alice", "secret"}},
        {"basic YWxpY2U6c2VjcmV0", std::pair{"alice", "secret"}},    // the scheme in any case
        {"Basic  YWxpY2U6c2VjcmV0 ", std::pair{"alice", "secret"}},  // blanks around the token
        {"Basic YWxpY2U6", std::pair{"alice", ""}},                  // empty password
        {"Basic OnB3", std::pair{"", "pw"}},                         // empty user
        {"Basic YTpiOmM=", std::pair{"a", "b:c"}},                   // the first colon splits
        {"Basic /y/+Onh4", std::pair{"\xff\x2f\xfe", "xx"}},         // not UTF-8: taken as bytes
        {"Bearer YWxpY2U6c2VjcmV0", std::nullopt},
        {"Basic", std::nullopt},
        {"Basic ", std::nullopt},
        {"Basic YWxpY2U", std::nullopt},                                   // not a multiple of four
        {"Basic YWxp*2U6c2VjcmV0", std::nullopt},                          // not base64
        {"Basic YW=pY2U6c2VjcmV0", std::nullopt},                          // padding inside
        {"Basic YWxpY2U=", std::nullopt},                                  // no colon
        {"Basic YWxpY2U6c2VjcmV0, Basic YWxpY2U6c2VjcmV0", std::nullopt},  // two fields joined
        {"", std::nullopt},
    };
    // Presence is asserted first, so a wrong nullopt stops the case before want is dereferenced;
    // every message names the field that failed.
    for (const auto& c : cases) {
        const auto got = parseBasicAuthorization(c.field);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.field;
        // Only an accepted field is compared part by part; a refusal needs nothing more.
        if (got) {
            EXPECT_EQ(got->user, c.want->first) << c.field;
            EXPECT_EQ(got->password, c.want->second) << c.field;
        }
    }
    // A huge field is refused, not mis-decoded.
    EXPECT_FALSE(parseBasicAuthorization("Basic " + std::string(1 << 20, 'A') + "x"));
}

// parseDuration reads Go-style durations: units chain and may be fractional, so 1m30s gives 90s
// and 1.5h gives 5400s. A bare 0 is the only number taken without a unit; a bare 1, a sign or a
// doubled point is refused.
TEST(WebConfigDuration, UnitsAndForms) {
    struct Case {
        const char* text;
        std::optional<std::chrono::nanoseconds> want;
    };
    const Case cases[] = {
        {"1s", 1s},
        {"500ms", 500ms},
        {"1m30s", 90s},
        {"1.5h", 5400s},
        {"250us", 250us},
        {"250\xC2\xB5s", 250us},
        {"10ns", 10ns},
        {"0", 0s},
        {"", std::nullopt},
        {"1", std::nullopt},
        {"s", std::nullopt},
        {"1x", std::nullopt},
        {"-1s", std::nullopt},
        {"1..5s", std::nullopt},
    };
    // Comparing the optionals directly means a refusal must be nullopt, not a zero duration.
    for (const auto& c : cases) EXPECT_EQ(parseDuration(c.text), c.want) << c.text;
}

// Loads text as a web configuration; the error, or "" when it loaded.
std::string loadError(const TempDir& d, const std::string& text) {
    // Each call writes over the same web.yml, so many cases can share one TempDir, one after
    // another.
    d.write("web.yml", text);
    const auto r = loadWebConfig(d.str() + "/web.yml");
    // loadWebConfig returns either a WebConfig or an error string; get_if picks the string without
    // throwing when the load succeeded.
    if (const auto* e = std::get_if<std::string>(&r)) return *e;
    return "";
}

TEST(WebConfig, ANodeExporterFileLoadsWithEveryField) {
    TempDir d;
    // The second argument is the bcrypt cost; the Passwords test shows it as "04" in the hash's
    // prefix.
    const std::string hash = hashPassword("secret", 4);
    d.write("web.yml",
            "tls_server_config:\n"
            "  cert_file: tls/server.crt\n"
            "  key_file: /etc/keys/server.key\n"
            "  client_auth_type: RequireAndVerifyClientCert\n"
            "  client_ca_file: ca.crt\n"
            "  min_version: TLS13\n"
            "  max_version: TLS13\n"
            "  cipher_suites: [TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256, TLS_AES_128_GCM_SHA256]\n"
            "  prefer_server_cipher_suites: false\n"
            "  curve_preferences: [X25519, CurveP256]\n"
            "http_server_config:\n"
            "  http2: true\n"
            "  headers:\n"
            "    Strict-Transport-Security: max-age=31536000\n"
            "    X-Frame-Options: deny\n"
            "basic_auth_users:\n"
            "  alice: " +
                hash +
                "\n"
                "rate_limit:\n"
                "  interval: 100ms\n"
                "  burst: 20\n"
                "hostmon:\n"
                "  allowed_origins: [https://dash.example]\n"
                "  allowed_hosts: [mon.example:9292]\n"
                "  redact: {process_arguments: true, system_logs: true}\n");
    const auto loaded = loadWebConfig(d.str() + "/web.yml");
    // When the load fails, the error string is printed with the assertion, so the failing key is
    // visible.
    ASSERT_TRUE(std::holds_alternative<WebConfig>(loaded)) << std::get<std::string>(loaded);
    const WebConfig& c = std::get<WebConfig>(loaded);
    ASSERT_TRUE(c.tls);
    // A relative cert_file is resolved against the configuration file's directory, while the
    // absolute key_file is kept as written.
    EXPECT_EQ(c.tls->certFile, d.str() + "/tls/server.crt");  // relative to the file
    EXPECT_EQ(c.tls->keyFile, "/etc/keys/server.key");
    EXPECT_EQ(c.tls->clientCaFile, d.str() + "/ca.crt");
    EXPECT_EQ(c.tls->clientAuth, http::ClientAuth::requireAndVerify);
    // TLS13 becomes 0x0304, the protocol version number TLS 1.3 uses on the wire.
    EXPECT_EQ(c.tls->minVersion, 0x0304);
    // Of the two suites listed, only the first is kept, under its OpenSSL name;
    // TLS_AES_128_GCM_SHA256 does not appear in cipherSuites.
    EXPECT_EQ(c.tls->cipherSuites, std::vector<std::string>{"ECDHE-RSA-AES128-GCM-SHA256"});
    EXPECT_FALSE(c.tls->preferServerCipherSuites);
    // Go's curve names are translated: CurveP256 becomes P-256, X25519 stays.
    EXPECT_EQ(c.tls->curves, (std::vector<std::string>{"X25519", "P-256"}));
    EXPECT_EQ(c.headers.size(), 2u);
    ASSERT_EQ(c.users.size(), 1u);
    EXPECT_EQ(c.users[0].first, "alice");
    ASSERT_TRUE(c.rateLimit);
    EXPECT_EQ(c.rateLimit->interval, 100ms);
    EXPECT_EQ(c.rateLimit->burst, 20);
    EXPECT_EQ(c.rules.allowedOrigins, std::vector<std::string>{"https://dash.example"});
    EXPECT_EQ(c.rules.allowedHosts, std::vector<std::string>{"mon.example:9292"});
    EXPECT_TRUE(c.rules.redactProcessArguments);
    // The four watched files are web.yml itself, the certificate, the key and the client CA file.
    EXPECT_TRUE(c.rules.redactSystemLogs);
    // The file and every file it names are watched.
    EXPECT_EQ(c.files.size(), 4u);
    // loadError rewrites web.yml, so this checks that an empty file loads without error.
    EXPECT_EQ(loadError(d, ""), "");  // an empty file asks for nothing
}

// Each case requires the error to contain the expected phrase and to begin with "web config
// <path>: ", so every refusal names the file; several also pin the line the fault is on.
TEST(WebConfig, WhatDoesNotLoadSaysWhereAndWhy) {
    TempDir d;
    struct Case {
        std::string text;
        std::string says;
    };
    const Case cases[] = {
        {"foo: 1\n", "line 1: unknown key foo"},
        {"basic_auth_users: [a]\n", "line 1: basic_auth_users must be a mapping"},
        {"basic_auth_users:\n  bob: notahash\n",
         "line 2: basic_auth_users: bob: not a bcrypt hash"},
        {"basic_auth_users:\n  bob: $2b$10$tooshort\n", "a bcrypt hash has 60 characters"},
        {"tls_server_config:\n  key_file: k\n", "missing cert_file"},
        {"tls_server_config:\n  cert_file: c\n  key_file: k\n  client_auth_type: Bogus\n",
         "line 4: Invalid ClientAuth: Bogus"},
        {"tls_server_config:\n  cert_file: c\n  key_file: k\n  min_version: TLS14\n",
         "unknown min_version TLS14"},
        {"tls_server_config:\n  cert_file: c\n  key_file: k\n  min_version: TLS13\n"
         "  max_version: TLS12\n",
         "min_version is above max_version"},
        {"tls_server_config:\n  cert_file: c\n  key_file: k\n  cipher_suites: "
         "[TLS_RSA_WITH_RC4_128_SHA]\n",
         "unknown cipher suite TLS_RSA_WITH_RC4_128_SHA"},
        {"tls_server_config:\n  cert_file: c\n  key_file: k\n  client_auth_type: "
         "RequireAndVerifyClientCert\n",
         "needs client_ca_file"},
        {"tls_server_config:\n  cert_file: c\n  key_file: k\n  client_ca_file: ca\n",
         "Client CA's have been configured without a Client Auth Policy"},
        {"tls_server_config:\n  cert_file: c\n  key_file: k\n  extra: 1\n",
         "line 4: unknown key extra in tls_server_config"},
        {"http_server_config:\n  headers:\n    Content-Type: text/html\n",
         "line 3: HTTP header \"Content-Type\" can not be configured"},
        {"http_server_config:\n  headers:\n    Access-Control-Allow-Origin: '*'\n",
         "HTTP header \"Access-Control-Allow-Origin\" can not be configured"},
        {"http_server_config:\n  headers:\n    X-Frame-Options: DENY\n",
         "invalid value for X-Frame-Options"},
        {"http_server_config:\n  http2: maybe\n", "http2 must be true or false"},
        {"rate_limit:\n  interval: soon\n", "rate_limit interval must be a positive duration"},
        {"rate_limit:\n  burst: 3\n", "rate_limit needs interval"},
        {"rate_limit:\n  interval: 1s\n  burst: many\n", "burst must be a whole number"},
        {"hostmon:\n  allowed_origins: https://a\n", "allowed_origins must be a list"},
        {"hostmon:\n  redact: {process_arguments: yes please}\n", "must be true or false"},
        {"hostmon:\n  colour: blue\n", "unknown key colour in hostmon"},
        {"tls_server_config: [\n", "line 2"},  // not YAML
        {"- a\n- b\n", "the file must be a mapping"},
    };
    for (const auto& c : cases) {
        const std::string error = loadError(d, c.text);
        EXPECT_NE(error.find(c.says), std::string::npos) << c.text << "\ngot: " << error;
        // rfind with position 0 can only match at the start, so comparing it with 0 is a
        // starts-with test.
        EXPECT_EQ(error.rfind("web config " + d.str() + "/web.yml: ", 0), 0u) << error;
    }
    // A missing file gives a fixed "cannot be read" message rather than a parse error with a line.
    const auto missing = loadWebConfig(d.str() + "/absent.yml");
    ASSERT_TRUE(std::holds_alternative<std::string>(missing));
    EXPECT_EQ(std::get<std::string>(missing),
              "web config " + d.str() + "/absent.yml: cannot be read");
}

// A bcrypt hash is 60 characters; cost 4 appears as "$2b$04$". checkBcryptHash returns "" for a
// hash it accepts and a reason otherwise.
TEST(Passwords, BcryptByTheSystemsCrypt) {
    const std::string hash = hashPassword("correct horse", 4);
    ASSERT_EQ(hash.size(), 60u);
    EXPECT_EQ(hash.rfind("$2b$04$", 0), 0u);
    EXPECT_EQ(checkBcryptHash(hash), "");
    EXPECT_TRUE(bcryptMatches("correct horse", hash));
    EXPECT_FALSE(bcryptMatches("correct horsE", hash));
    EXPECT_FALSE(bcryptMatches("", hash));
    // The other spellings of the same algorithm are taken too.
    std::string a = hash, y = hash;
    // Index 2 is the variant letter after "$2", so a and y are the same hash under another
    // variant.
    a[2] = 'a';
    y[2] = 'y';
    EXPECT_TRUE(bcryptMatches("correct horse", a));
    EXPECT_TRUE(bcryptMatches("correct horse", y));
    EXPECT_NE(checkBcryptHash("$1$abc$def"), "");              // MD5-crypt is not bcrypt
    // Replacing the last character keeps the length at 60, so only the alphabet check can refuse
    // it.
    EXPECT_NE(checkBcryptHash(hash.substr(0, 59) + "!"), "");  // not the alphabet
}

// known tells whether a user and password pair has an outcome on record, without running bcrypt;
// check runs bcrypt on first sight and records the outcome whether right or wrong.
TEST(Passwords, OutcomesAreRememberedRightOrWrongAndUnknownUsersRefused) {
    Users users({{"alice", hashPassword("secret", 4)}});
    EXPECT_FALSE(users.known("alice", "secret"));
    EXPECT_TRUE(users.check("alice", "secret"));
    EXPECT_TRUE(users.known("alice", "secret"));
    EXPECT_FALSE(users.check("alice", "guess"));
    EXPECT_TRUE(users.known("alice", "guess"));  // a wrong pair is remembered too
    EXPECT_FALSE(users.check("alice", "guess"));
    // An unknown user is refused even with a password that is right for another user.
    EXPECT_FALSE(users.check("mallory", "secret"));
    // The separator keeps "al" + "ice:..." apart from "alice" + "...".
    EXPECT_FALSE(users.known("al", std::string("ice\0secret", 10)));

    // Each thread keys the pairs for the set of users it asks: a set made
    // later (a reload) is keyed with its own secret on every thread.
    Users reloaded({{"alice", hashPassword("other", 4)}});
    // The pair is checked on this thread first, so the other thread can only find it through what
    // reloaded remembers.
    EXPECT_TRUE(reloaded.check("alice", "other"));
    bool elsewhere = false, old = true;
    // On a second thread the reloaded set knows its checked pair, while the old set, keyed apart,
    // has no record of the new password.
    std::thread([&] {
        elsewhere = reloaded.known("alice", "other");
        old = users.known("alice", "other");
    }).join();
    EXPECT_TRUE(elsewhere);
    EXPECT_FALSE(old);
    // The reload leaves the old set's own record intact.
    EXPECT_TRUE(users.known("alice", "secret"));
}

TEST(RateLimit, ABurstThenOnePerInterval) {
    const auto t0 = std::chrono::steady_clock::now() + 1h;  // after construction
    RateLimiter limit(100ms, 3);
    int allowed = 0;
    // Ten takes at one instant yield only the burst of three; after that a token returns every
    // 100ms, so none at 50ms, one at 100ms and none again at 150ms.
    for (int i = 0; i < 10; i++) allowed += limit.take(t0);
    EXPECT_EQ(allowed, 3);
    EXPECT_FALSE(limit.take(t0 + 50ms));
    EXPECT_TRUE(limit.take(t0 + 100ms));
    EXPECT_FALSE(limit.take(t0 + 150ms));
    // Tokens do not pile up beyond the burst.
    int later = 0;
    // An hour later the bucket refills only to the burst of three, not to one token per elapsed
    // interval.
    for (int i = 0; i < 10; i++) later += limit.take(t0 + 1h);
    EXPECT_EQ(later, 3);
}

// One request through the guard around a handler that answers 200 "ok" with
// the cross-origin layer's headers.
struct Guarded {
    explicit Guarded(WebConfig c) : policy(makePolicy(c)) {
        // The guard reads the policy through this getter on each request rather than being given
        // it once.
        handler = guard([this] { return policy; },
                        [this](http::ResponseWriter& w, const http::Request&) {
                            // reached counts requests that got past the guard, so tests can tell a
                            // refusal from an answer.
                            reached++;
                            w.header().set("Access-Control-Allow-Origin", "*");
                            w.header().set("Access-Control-Allow-Headers", "Content-Type");
                            // As an answer that names a source it could not read.
                            w.header().set("Access-Control-Expose-Headers", "X-Degraded");
                            w.header().set("Content-Type", "text/plain");
                            w.writeHeader(200);
                            w.write("ok");
                        });
    }
    http::ResponseWriter serve(http::Request r) {
        // GET is the default, so tests set only the fields they vary.
        if (r.method.empty()) r.method = "GET";
        http::ResponseWriter w;
        handler(w, r);
        return w;
    }
    std::shared_ptr<const Policy> policy;
    http::Handler handler;
    int reached = 0;
};

const std::string* field(const http::ResponseWriter& w, const char* name) {
    // finalHeaders gives the headers as sent after the guard's changes; a field that is absent
    // comes back as nullptr.
    return w.finalHeaders().get(name);
}

TEST(Guard, CredentialsOnEveryMethodButOptions) {
    WebConfig c;
    c.users = {{"alice", hashPassword("secret", 4)}};
    c.headers = {{"X-Frame-Options", "deny"}};
    Guarded g(c);
    http::Request r;
    r.authorization = "Basic YWxpY2U6c2VjcmV0";  // alice:secret
    EXPECT_EQ(g.serve(r).status(), 200);
    // The refused fields are an empty one, a well-formed Basic field the users do not accept,
    // another scheme and invalid base64.
    for (const char* wrong : {"", "Basic YWxpY2U6Z3Vlc3M=", "Bearer x", "Basic !!!!"}) {
        r.authorization = wrong;
        const auto w = g.serve(r);
        EXPECT_EQ(w.status(), 401) << wrong;
        EXPECT_EQ(w.body(), "{\"error\":\"unauthorized\"}\n") << wrong;
        ASSERT_NE(field(w, "WWW-Authenticate"), nullptr);
        EXPECT_EQ(*field(w, "WWW-Authenticate"), "Basic realm=\"hostmon\", charset=\"UTF-8\"");
        // Configured extra headers are sent on 401 refusals as well as on answers.
        ASSERT_NE(field(w, "X-Frame-Options"), nullptr) << "extra headers on refusals too";
    }
    // Only the one request with correct credentials reached the handler.
    EXPECT_EQ(g.reached, 1);
    http::Request preflight;
    preflight.method = "OPTIONS";
    EXPECT_EQ(g.serve(preflight).status(), 200);  // a browser's preflight carries none
    EXPECT_EQ(g.reached, 2);
    // What may cost a bcrypt run goes to a handler thread; a remembered pair does not.
    r.authorization = "Basic Ym9iOnB3";  // bob:pw, never checked
    // mayBlock is true for a pair with no outcome on record, since checking it would run bcrypt;
    // the alice pair was checked by the first request, so it is remembered and mayBlock is false.
    EXPECT_TRUE(mayBlock(*g.policy, r));
    r.authorization = "Basic YWxpY2U6c2VjcmV0";
    EXPECT_FALSE(mayBlock(*g.policy, r));
}

TEST(Guard, HostsOriginsRateAndHeaders) {
    WebConfig c;
    c.rules.allowedHosts = {"mon.example:9292"};
    c.rules.allowedOrigins = {"https://dash.example"};
    c.headers = {{"Strict-Transport-Security", "max-age=60"}};
    c.rateLimit = RateLimit{std::chrono::hours(1), 2};
    Guarded g(c);
    http::Request r;
    r.host = "evil.example";
    const auto refused = g.serve(r);
    // A Host outside allowed_hosts gets 421 before the handler runs; it also takes no token, since
    // the 429 comes only on the fourth request.
    EXPECT_EQ(refused.status(), 421);
    EXPECT_EQ(g.reached, 0);
    r.host = "mon.example:9292";
    r.origin = "https://dash.example";
    const auto listed = g.serve(r);
    EXPECT_EQ(listed.status(), 200);
    ASSERT_NE(field(listed, "Access-Control-Allow-Origin"), nullptr);
    EXPECT_EQ(*field(listed, "Access-Control-Allow-Origin"), "https://dash.example");
    // Vary: Origin is sent whether or not the origin is listed, because the answer's headers
    // depend on it.
    EXPECT_EQ(*field(listed, "Vary"), "Origin");
    EXPECT_NE(field(listed, "Access-Control-Expose-Headers"), nullptr);
    // A listed origin's page may send and read with credentials.
    ASSERT_NE(field(listed, "Access-Control-Allow-Credentials"), nullptr);
    EXPECT_EQ(*field(listed, "Access-Control-Allow-Credentials"), "true");
    // For a listed origin the guard replaces the handler's "*" with that origin and extends the
    // allowed headers with Authorization.
    EXPECT_EQ(*field(listed, "Access-Control-Allow-Headers"), "Content-Type, Authorization");
    EXPECT_EQ(*field(listed, "Strict-Transport-Security"), "max-age=60");
    r.origin = "https://other.example";
    const auto other = g.serve(r);
    // For an unlisted origin every cross-origin header the handler set is removed, including its
    // "*".
    EXPECT_EQ(other.status(), 200);  // the same answer, unreadable to the other page
    EXPECT_EQ(field(other, "Access-Control-Allow-Origin"), nullptr);
    EXPECT_EQ(field(other, "Access-Control-Expose-Headers"), nullptr);
    EXPECT_EQ(field(other, "Access-Control-Allow-Credentials"), nullptr);
    EXPECT_EQ(field(other, "Access-Control-Allow-Headers"), nullptr);
    EXPECT_EQ(*field(other, "Vary"), "Origin");
    // The third request within the hour is over the burst of two.
    EXPECT_EQ(g.serve(r).status(), 429);
}

TEST(Guard, NoListNoCredentials) {
    // Without allowed origins every origin reads the answer, "*", and no
    // credentials are allowed across origins.
    WebConfig c;
    Guarded g(c);
    http::Request r;
    r.origin = "https://dash.example";
    const auto w = g.serve(r);
    // With no list the handler's "*" stands and Allow-Headers keeps the handler's value without
    // Authorization.
    EXPECT_EQ(*field(w, "Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(field(w, "Access-Control-Allow-Credentials"), nullptr);
    EXPECT_EQ(*field(w, "Access-Control-Allow-Headers"), "Content-Type");
}

}  // namespace
}  // namespace hm::access
