/*
 * Reads the web configuration YAML into a WebConfig, checking every key and value as it goes and
 * refusing any key it does not know. Each section has its own reader; a reader reports a bad value
 * by throwing Problem with the offending node's line. loadWebConfig is the only entry point: it
 * catches these and yaml-cpp's own exceptions and returns the message with the file's name in
 * front. Relative paths are taken against the configuration file's directory. Every file the
 * result depends on goes into files, so that a watcher can tell when to reload.
 */
#include "access/web_config.h"

#include <yaml-cpp/yaml.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <set>

#include "access/password.h"

namespace hm::access {
namespace {

namespace fs = std::filesystem;

// A failed check: where, and why.
struct Problem {
    // text already begins with "line N: " when the node had a position.
    std::string text;
};

std::string at(const YAML::Node& n) {
    const YAML::Mark m = n.Mark();
    // yaml-cpp counts lines from zero and gives a negative line to a node with no position in the
    // file; such a node gets no prefix.
    if (m.line < 0) return "";
    return "line " + std::to_string(m.line + 1) + ": ";
}

// Being noreturn lets helpers such as boolean end in fail() without a return statement.
[[noreturn]] void fail(const YAML::Node& n, const std::string& what) {
    throw Problem{at(n) + what};
}

void requireMap(const YAML::Node& n, const std::string& key) {
    if (!n.IsMap()) fail(n, key + " must be a mapping");
}

std::string scalar(const YAML::Node& n, const std::string& key) {
    // A key with no value is a null node, not a scalar, so "cert_file:" with nothing after it
    // fails here as well.
    if (!n.IsScalar()) fail(n, key + " must be a single value");
    return n.Scalar();
}

bool boolean(const YAML::Node& n, const std::string& key) {
    const std::string v = scalar(n, key);
    // Only these three spellings count; YAML 1.1 words such as yes or on are refused.
    if (v == "true" || v == "True" || v == "TRUE") return true;
    if (v == "false" || v == "False" || v == "FALSE") return false;
    fail(n, key + " must be true or false, not \"" + v + "\"");
}

std::vector<std::string> strings(const YAML::Node& n, const std::string& key) {
    // An empty value means an empty list, not an error.
    if (n.IsNull()) return {};
    if (!n.IsSequence()) fail(n, key + " must be a list");
    std::vector<std::string> out;
    for (const auto& item : n) out.push_back(scalar(item, key + " item"));
    return out;
}

// Each key of a mapping, with its node, refusing keys not in known.
template <typename F>
void eachKey(const YAML::Node& map, const std::string& where,
             std::initializer_list<const char*> known, F&& f) {
    for (const auto& kv : map) {
        const std::string key = scalar(kv.first, where + " key");
        bool ok = false;
        for (const char* k : known) ok = ok || key == k;
        // The error points at the key's own line. At the top level, where is empty, so no "in ..."
        // is added.
        if (!ok) fail(kv.first, "unknown key " + key + (where.empty() ? "" : " in " + where));
        f(key, kv.second);
    }
}

std::string inDirectory(const fs::path& dir, const std::string& file) {
    // An empty or absolute path is kept as given. "cert.pem" in /etc/hostmon/web.yml gives
    // /etc/hostmon/cert.pem. For a configuration path with no directory, dir is empty and the file
    // stays relative to the working directory.
    if (file.empty() || fs::path(file).is_absolute()) return file;
    return (dir / file).string();
}

int tlsVersion(const YAML::Node& n, const std::string& key) {
    static const std::map<std::string, int> kVersions = {
        {"TLS10", 0x0301}, {"TLS11", 0x0302}, {"TLS12", 0x0303}, {"TLS13", 0x0304}};
    const std::string v = scalar(n, key);
    const auto it = kVersions.find(v);
    if (it == kVersions.end())
        fail(n, "unknown " + key + " " + v + " (TLS10, TLS11, TLS12, TLS13)");
    return it->second;
}

// The node exporter's cipher suite names and OpenSSL's for the same suite.
// TLS 1.3 suites are named too but, as there, not configurable: the names
// are accepted and the TLS 1.3 suites stay OpenSSL's defaults.
std::optional<std::string> opensslCipher(const std::string& name, bool& tls13) {
    static const std::map<std::string, std::string> kSuites = {
        {"TLS_RSA_WITH_3DES_EDE_CBC_SHA", "DES-CBC3-SHA"},
        {"TLS_RSA_WITH_AES_128_CBC_SHA", "AES128-SHA"},
        {"TLS_RSA_WITH_AES_256_CBC_SHA", "AES256-SHA"},
        {"TLS_RSA_WITH_AES_128_CBC_SHA256", "AES128-SHA256"},
        {"TLS_RSA_WITH_AES_128_GCM_SHA256", "AES128-GCM-SHA256"},
        {"TLS_RSA_WITH_AES_256_GCM_SHA384", "AES256-GCM-SHA384"},
        {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", "ECDHE-ECDSA-AES128-SHA"},
        {"TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", "ECDHE-ECDSA-AES256-SHA"},
        {"TLS_ECDHE_RSA_WITH_3DES_EDE_CBC_SHA", "ECDHE-RSA-DES-CBC3-SHA"},
        {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", "ECDHE-RSA-AES128-SHA"},
        {"TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", "ECDHE-RSA-AES256-SHA"},
        {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256", "ECDHE-ECDSA-AES128-SHA256"},
        {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256", "ECDHE-RSA-AES128-SHA256"},
        {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "ECDHE-RSA-AES128-GCM-SHA256"},
        {"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", "ECDHE-ECDSA-AES128-GCM-SHA256"},
        {"TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", "ECDHE-RSA-AES256-GCM-SHA384"},
        {"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", "ECDHE-ECDSA-AES256-GCM-SHA384"},
        {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-RSA-CHACHA20-POLY1305"},
        {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305", "ECDHE-RSA-CHACHA20-POLY1305"},
        {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-ECDSA-CHACHA20-POLY1305"},
        {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305", "ECDHE-ECDSA-CHACHA20-POLY1305"},
    };
    // TLS 1.3 names return an empty string with tls13 set. The caller then accepts the name
    // without adding anything to the cipher list.
    tls13 = name == "TLS_AES_128_GCM_SHA256" || name == "TLS_AES_256_GCM_SHA384" ||
            name == "TLS_CHACHA20_POLY1305_SHA256";
    if (tls13) return std::string();
    const auto it = kSuites.find(name);
    // nullopt only for a name that is neither a TLS 1.3 suite nor in the table; the caller turns
    // it into an error.
    if (it == kSuites.end()) return std::nullopt;
    return it->second;
}

http::TlsSettings tlsSettings(const YAML::Node& n, const fs::path& dir,
                              std::vector<std::string>& files) {
    requireMap(n, "tls_server_config");
    http::TlsSettings s;
    // Set only by a non-empty client_ca_file, so "client_ca_file: ''" counts as no CA.
    bool ca = false;
    eachKey(n, "tls_server_config",
            {"cert_file", "key_file", "client_auth_type", "client_ca_file", "min_version",
             "max_version", "cipher_suites", "prefer_server_cipher_suites", "curve_preferences"},
            [&](const std::string& key, const YAML::Node& v) {
                if (key == "cert_file") s.certFile = inDirectory(dir, scalar(v, key));
                if (key == "key_file") s.keyFile = inDirectory(dir, scalar(v, key));
                if (key == "client_ca_file") {
                    s.clientCaFile = inDirectory(dir, scalar(v, key));
                    ca = !s.clientCaFile.empty();
                }
                if (key == "min_version") s.minVersion = tlsVersion(v, key);
                if (key == "max_version") s.maxVersion = tlsVersion(v, key);
                if (key == "prefer_server_cipher_suites") {
                    s.preferServerCipherSuites = boolean(v, key);
                }
                if (key == "client_auth_type") {
                    static const std::map<std::string, http::ClientAuth> kTypes = {
                        {"NoClientCert", http::ClientAuth::none},
                        {"RequestClientCert", http::ClientAuth::request},
                        {"RequireAnyClientCert", http::ClientAuth::requireAny},
                        {"VerifyClientCertIfGiven", http::ClientAuth::verifyIfGiven},
                        {"RequireAndVerifyClientCert", http::ClientAuth::requireAndVerify}};
                    const std::string t = scalar(v, key);
                    const auto it = kTypes.find(t);
                    if (it == kTypes.end()) fail(v, "Invalid ClientAuth: " + t);
                    s.clientAuth = it->second;
                }
                if (key == "cipher_suites") {
                    // A null value is refused here, unlike curve_preferences, which reads through
                    // strings() and so accepts a null value as an empty list.
                    if (!v.IsSequence()) fail(v, key + " must be a list");
                    for (const auto& item : v) {
                        const std::string name = scalar(item, key + " item");
                        bool tls13 = false;
                        const auto openssl = opensslCipher(name, tls13);
                        if (!openssl) fail(item, "unknown cipher suite " + name);
                        if (!tls13) s.cipherSuites.push_back(*openssl);
                    }
                }
                if (key == "curve_preferences") {
                    static const std::map<std::string, std::string> kCurves = {
                        {"CurveP256", "P-256"},
                        {"CurveP384", "P-384"},
                        {"CurveP521", "P-521"},
                        {"X25519", "X25519"}};
                    for (const std::string& c : strings(v, key)) {
                        const auto it = kCurves.find(c);
                        // The error points at the whole list, not at the unknown item.
                        if (it == kCurves.end()) fail(v, "unknown curve " + c);
                        s.curves.push_back(it->second);
                    }
                }
            });
    // These checks come after every key has been read because keys may appear in any order.
    if (s.certFile.empty()) fail(n, "missing cert_file");
    if (s.keyFile.empty()) fail(n, "missing key_file");
    if (s.minVersion > s.maxVersion) fail(n, "min_version is above max_version");
    const bool verifies = s.clientAuth == http::ClientAuth::verifyIfGiven ||
                          s.clientAuth == http::ClientAuth::requireAndVerify;
    // Verifying client certificates needs a CA to verify them against.
    if (verifies && !ca) fail(n, "client_auth_type " + std::string("needs client_ca_file"));
    // A CA given while client certificates are explicitly not asked for is refused.
    if (ca && s.clientAuth == http::ClientAuth::none) {
        fail(n, "Client CA's have been configured without a Client Auth Policy");
    }
    // Files are listed only once the section is valid; a failure throws before this point, and the
    // whole load fails anyway.
    files.push_back(s.certFile);
    files.push_back(s.keyFile);
    if (ca) files.push_back(s.clientCaFile);
    return s;
}

// The node exporter takes only these extra headers, some with fixed values.
void checkHeader(const YAML::Node& n, const std::string& name, const std::string& value) {
    static const std::map<std::string, std::vector<std::string>> kAllowed = {
        {"Strict-Transport-Security", {}},
        {"X-Content-Type-Options", {"nosniff"}},
        {"X-Frame-Options", {"deny", "sameorigin"}},
        {"X-XSS-Protection", {}},
        {"Content-Security-Policy", {}}};
    const auto it = kAllowed.find(name);
    if (it == kAllowed.end()) fail(n, "HTTP header \"" + name + "\" can not be configured");
    // An empty list of values means the header takes any value.
    if (it->second.empty()) return;
    for (const auto& v : it->second) {
        if (v == value) return;
    }
    std::string expected;
    // Builds the accepted values as quoted words joined by spaces, as in "deny" "sameorigin".
    for (const auto& v : it->second) expected += (expected.empty() ? "\"" : " \"") + v + "\"";
    fail(n, "invalid value for " + name + ". Expected one of: [" + expected + "], but got: \"" +
                value + "\"");
}

void httpServerConfig(const YAML::Node& n, WebConfig& c) {
    requireMap(n, "http_server_config");
    eachKey(n, "http_server_config", {"http2", "headers"},
            [&](const std::string& key, const YAML::Node& v) {
                // The value must still be a valid boolean, but it is not used.
                if (key == "http2") boolean(v, key);  // HTTP/1.1 is all this service speaks
                if (key == "headers") {
                    if (v.IsNull()) return;
                    requireMap(v, key);
                    for (const auto& kv : v) {
                        const std::string name = scalar(kv.first, "header name");
                        const std::string value = scalar(kv.second, name);
                        // The key node is passed so that an error points at the header name's
                        // line.
                        checkHeader(kv.first, name, value);
                        c.headers.emplace_back(name, value);
                    }
                }
            });
}

// An empty basic_auth_users leaves the list empty, so no credentials are asked.
void users(const YAML::Node& n, WebConfig& c) {
    if (n.IsNull()) return;
    requireMap(n, "basic_auth_users");
    for (const auto& kv : n) {
        const std::string name = scalar(kv.first, "user name");
        const std::string hash = scalar(kv.second, "password hash of " + name);
        // Each hash is checked when the file loads. One bad hash rejects the whole file instead of
        // failing later, when a request arrives.
        if (const std::string why = checkBcryptHash(hash); !why.empty()) {
            fail(kv.second, "basic_auth_users: " + name + ": " + why);
        }
        c.users.emplace_back(name, hash);
    }
}

void rateLimit(const YAML::Node& n, WebConfig& c) {
    if (n.IsNull()) return;
    requireMap(n, "rate_limit");
    RateLimit r;
    eachKey(n, "rate_limit", {"interval", "burst"},
            [&](const std::string& key, const YAML::Node& v) {
                if (key == "interval") {
                    const auto d = parseDuration(scalar(v, key));
                    // An interval that does not parse, or one that is zero or negative, is
                    // refused.
                    if (!d || d->count() <= 0)
                        fail(v, "rate_limit interval must be a positive duration");
                    r.interval = *d;
                }
                if (key == "burst") {
                    try {
                        // as<int> throws for text or a number out of range; this is turned into a
                        // Problem with the node's line.
                        r.burst = v.as<int>();
                    } catch (const YAML::Exception&) {
                        fail(v, "rate_limit burst must be a whole number");
                    }
                    if (r.burst < 1) fail(v, "rate_limit burst must be at least 1");
                }
            });
    // A parsed interval is always positive, so zero here means the interval key never appeared.
    if (r.interval.count() == 0) fail(n, "rate_limit needs interval");
    // A given burst is at least 1, so zero means the key was absent. The default is then one
    // request at a time.
    if (r.burst == 0) r.burst = 1;
    c.rateLimit = r;
}

void serviceRules(const YAML::Node& n, WebConfig& c) {
    if (n.IsNull()) return;
    requireMap(n, "hostmon");
    eachKey(n, "hostmon", {"allowed_origins", "allowed_hosts", "redact"},
            [&](const std::string& key, const YAML::Node& v) {
                if (key == "allowed_origins") c.rules.allowedOrigins = strings(v, key);
                if (key == "allowed_hosts") c.rules.allowedHosts = strings(v, key);
                if (key == "redact") {
                    // "redact:" with no value leaves both redactions off.
                    if (v.IsNull()) return;
                    requireMap(v, key);
                    eachKey(v, "redact", {"process_arguments", "system_logs"},
                            [&](const std::string& k, const YAML::Node& b) {
                                if (k == "process_arguments") {
                                    c.rules.redactProcessArguments = boolean(b, k);
                                }
                                if (k == "system_logs") c.rules.redactSystemLogs = boolean(b, k);
                            });
                }
            });
}

}  // namespace

std::variant<WebConfig, std::string> loadWebConfig(const std::string& path) {
    const std::string prefix = "web config " + path + ": ";
    WebConfig c;
    // The configuration file itself comes first in files, so edits to it are seen even when it
    // names no other file.
    c.files.push_back(path);
    try {
        const YAML::Node root = YAML::LoadFile(path);
        // A file that is empty, or holds only comments, loads as a configuration that asks for
        // nothing.
        if (root.IsNull()) return c;  // an empty file asks for nothing
        if (!root.IsMap()) return prefix + at(root) + "the file must be a mapping";
        // The directory that relative certificate paths are resolved against.
        const fs::path dir = fs::path(path).parent_path();
        eachKey(root, "",
                {"tls_server_config", "http_server_config", "basic_auth_users", "rate_limit",
                 "hostmon"},
                [&](const std::string& key, const YAML::Node& v) {
                    if (key == "tls_server_config") {
                        // A null tls_server_config means no TLS, the same as leaving the key out.
                        if (!v.IsNull()) c.tls = tlsSettings(v, dir, c.files);
                    }
                    if (key == "http_server_config" && !v.IsNull()) httpServerConfig(v, c);
                    if (key == "basic_auth_users") users(v, c);
                    if (key == "rate_limit") rateLimit(v, c);
                    if (key == "hostmon") serviceRules(v, c);
                });
    } catch (const Problem& p) {
        // The message already holds its own "line N: " part.
        return prefix + p.text;
    } catch (const YAML::BadFile&) {
        return prefix + "cannot be read";
    } catch (const YAML::Exception& e) {
        // Syntax errors carry yaml-cpp's zero-based line, shown from 1 like the others.
        return prefix + "line " + std::to_string(e.mark.line + 1) + ": " + e.msg;
    }
    return c;
}

}  // namespace hm::access
