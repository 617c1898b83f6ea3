// The service started with a web configuration, against real clients:
// curl for TLS, certificates and passwords, raw sockets for what a hostile
// client sends instead of a handshake, the file changed while it runs.
// Certificates are made for each run by the openssl command.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "access/password.h"
#include "support.h"

namespace hm::test {
namespace {

using namespace std::chrono_literals;

// A shell command's standard output, and its exit status.
std::string run(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int rc = pclose(p);
    if (status != nullptr) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// A certificate authority, the server's certificate for localhost and
// 127.0.0.1, a client certificate it signed, and one from another authority.
class Certificates {
  public:
    Certificates() {
        int status = -1;
        log = run("sh " HOSTMON_TESTS_DIR "/tls/make-certs.sh '" + dir.str() + "' 2>&1", &status);
        ok = status == 0;
    }
    std::string path(const std::string& name) const { return dir.str() + "/" + name; }
    TempDir dir;
    bool ok = false;
    std::string log;  // what openssl said
};

// The HTTP status curl saw, or "000" when no answer came (handshake refused).
std::string curl(const std::string& args) {
    return run("curl -s -o /dev/null -w '%{http_code}' --max-time 10 " + args + " 2>/dev/null");
}

class TlsService : public ::testing::Test {
  protected:
    void start(const std::string& config) {
        ASSERT_TRUE(certs.ok) << "openssl could not make the test certificates: " << certs.log;
        write(config);
        port = freePort();
        service = std::make_unique<ServiceProcess>(std::map<std::string, std::string>{
            {"HOST", "127.0.0.1"}, {"PORT", std::to_string(port)}, {"WEB_CONFIG", file()}});
        ASSERT_TRUE(service->waitReady(port)) << service->log();
    }
    void write(const std::string& config) {
        std::ofstream(file() + ".new") << config;
        std::rename((file() + ".new").c_str(), file().c_str());
    }
    std::string file() const { return certs.path("web.yml"); }
    std::string url(const std::string& path = "/api/health") const {
        return "https://localhost:" + std::to_string(port) + path;
    }
    std::string tls() const {
        return "cert_file: " + certs.path("server.crt") +
               "\n  key_file: " + certs.path("server.key");
    }
    std::string ca() const { return "--cacert " + certs.path("ca.crt") + " "; }

    Certificates certs;
    unsigned short port = 0;
    std::unique_ptr<ServiceProcess> service;
};

TEST_F(TlsService, CurlVerifiesTheCertificateAndOnlyRightCredentialsGetIn) {
    const std::string alice = access::hashPassword("s3cret pass", 4);
    start("tls_server_config:\n  " + tls() + "\nbasic_auth_users:\n  alice: " + alice +
          "\nhttp_server_config:\n  headers:\n    Strict-Transport-Security: max-age=60\n");
    struct Case {
        std::string args, status;
    };
    const Case cases[] = {
        {ca() + url(), "401"},
        {ca() + "-u alice:wrong " + url(), "401"},
        {ca() + "-u mallory:s3cret\\ pass " + url(), "401"},
        {ca() + "-u 'alice:s3cret pass' " + url(), "200"},
        {ca() + "-u 'alice:s3cret pass' " + url("/api/metrics/memory"), "200"},
        {ca() + "-X OPTIONS " + url(), "204"},                            // preflights carry none
        {url(), "000"},                                                   // not our authority
        {ca() + "--tls-max 1.1 -u 'alice:s3cret pass' " + url(), "000"},  // below TLS 1.2
        {ca() + "--tlsv1.3 -u 'alice:s3cret pass' " + url(), "200"},
        {ca() + "--tls-max 1.2 -u 'alice:s3cret pass' " + url(), "200"},
        {ca() + "--http1.1 -u 'alice:s3cret pass' " + url(), "200"},
    };
    for (const auto& c : cases) EXPECT_EQ(curl(c.args), c.status) << c.args;

    // A body far larger than one TLS record comes whole (the dashboard's
    // Chart.js, about 200 KB), as over plain TCP.
    const std::string size = run("curl -s -o /dev/null -w '%{size_download}' --max-time 10 " +
                                 ca() + "-u 'alice:s3cret pass' " + url("/dashboard/chart.js"));
    EXPECT_GT(std::stol("0" + size), 100000) << size;

    // The answer over TLS: the same JSON, the file's extra header, and
    // http/1.1 chosen by ALPN; two requests share one connection.
    const std::string verbose =
        run("curl -sv " + ca() + "-u 'alice:s3cret pass' " + url() + " " + url() + " 2>&1");
    EXPECT_NE(verbose.find("ALPN: server accepted http/1.1"), std::string::npos) << verbose;
    EXPECT_NE(verbose.find("< Strict-Transport-Security: max-age=60"), std::string::npos);
    EXPECT_NE(verbose.find("Re-using existing connection"), std::string::npos) << verbose;
    EXPECT_NE(verbose.find("{\"status\":\"ok\""), std::string::npos);

    // Each refused pair is one log line naming the client and the user
    // (written by the log's own thread, so perhaps after the answer).
    const auto failures = [&] {
        size_t n = 0;
        for (const auto& l : logMessages(service->log())) {
            n += std::regex_match(
                l,
                std::regex(
                    R"re(http: authentication failed for user "(alice|mallory)" from 127\.0\.0\.1:\d+)re"));
        }
        return n;
    };
    waitUntil([&] { return failures() >= 2; }, 10s);
    EXPECT_EQ(failures(), 2u) << service->log();
}

TEST_F(TlsService, PlainHttpOrGarbageOnTheTlsPortIsRefusedAndServingGoesOn) {
    start("tls_server_config:\n  " + tls() + "\n");
    {
        Client plain(port);
        plain.send("GET /api/health HTTP/1.1\r\nHost: x\r\n\r\n");
        const auto r = plain.read();
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, "Client sent an HTTP request to an HTTPS server.\n");
        EXPECT_TRUE(plain.closedWithin(2s));
    }
    {
        // A record header that claims a handshake, then nonsense.
        Client garbage(port);
        garbage.send(std::string("\x16\x03\x01\x00\x05hello", 10) + std::string(2000, '\xee'));
        EXPECT_TRUE(garbage.closedWithin(5s));
    }
    {
        Client noise(port);
        noise.send(std::string("\x00\x01\x02", 3));
        EXPECT_TRUE(noise.closedWithin(2s));
    }
    {
        // A client that stops in the middle of its handshake is closed by
        // the header deadline (5 s), not held.
        Client stalled(port);
        stalled.send(std::string("\x16\x03\x01\x02\x00\x01", 6));
        EXPECT_FALSE(stalled.closedWithin(1s));
        EXPECT_TRUE(stalled.closedWithin(10s));
    }
    EXPECT_EQ(curl(ca() + url()), "200");
}

// Malformed credentials as they arrive on the wire: each is refused with
// 401 and its challenge, and the right ones still get in afterwards.
TEST_F(TlsService, MalformedAuthorizationFieldsAreRefused) {
    const std::string alice = access::hashPassword("s3cret pass", 4);
    start("basic_auth_users:\n  alice: " + alice + "\n");
    const auto base64 = [](const std::string& text) {
        return run("printf '%s' '" + text + "' | base64 -w0");
    };
    const std::string cases[] = {
        "Bearer " + base64("alice:s3cret pass"),        // not Basic
        "Basic",                                         // no credentials
        "Basic !!!not*base64",                           // not base64
        "Basic " + base64("alice:s3cret pass") + "===",  // padding past the end
        "Basic " + base64("alices3cretpass"),            // no colon
        "Basic " + std::string(200 * 1024, 'Q'),         // huge
        "Basic " + base64("alice:s3cret pass") + "\r\nAuthorization: Basic " +
            base64("alice:s3cret pass"),                 // two fields, joined
        std::string("Basic ") + "YWxpY2U6\xff\xfe\x80",  // bytes that are not UTF-8
    };
    for (const auto& field : cases) {
        Client c(port);
        c.send("GET /api/metrics/memory HTTP/1.1\r\nHost: t\r\nAuthorization: " + field +
               "\r\n\r\n");
        const auto r = c.read(false, 5s);
        EXPECT_EQ(r.status, 401) << field.substr(0, 80);
        EXPECT_EQ(r.header("WWW-Authenticate").rfind("Basic realm=", 0), 0u) << field.substr(0, 80);
    }
    // A line feed in a user name reaches the log escaped, on one line.
    {
        Client c(port);
        c.send("GET / HTTP/1.1\r\nHost: t\r\nAuthorization: Basic " + base64("al\nice:x") +
               "\r\n\r\n");
        EXPECT_EQ(c.read(false, 5s).status, 401);
    }
    Client right(port);
    right.send("GET /api/health HTTP/1.1\r\nHost: t\r\nAuthorization: Basic " +
               base64("alice:s3cret pass") + "\r\n\r\n");
    EXPECT_EQ(right.read(false, 5s).status, 200);
    // The log has its own writer thread: the line may come after the answer.
    const auto escaped = [&] {
        for (const auto& line : logMessages(service->log())) {
            if (line.find("authentication failed for user \"al\\x0aice\"") != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(waitUntil(escaped, 10s)) << service->log();
    for (const auto& line : logMessages(service->log())) {
        EXPECT_EQ(line.find('\r'), std::string::npos);
    }
}

// A thousand clients shaking hands at once (curl, in parallel) are all
// served, and the service goes on.
TEST_F(TlsService, AThousandConcurrentHandshakes) {
    start("tls_server_config:\n  " + tls() + "\n");
    std::string urls;
    for (int i = 0; i < 1000; i++) urls += " " + url();
    const std::string out = run("curl -s --parallel --parallel-immediate --parallel-max 1000 " +
                                ca() + "-o /dev/null -w '%{http_code}\\n' --max-time 60" + urls +
                                " 2>/dev/null");
    std::map<std::string, int> statuses;
    std::istringstream lines(out);
    for (std::string l; std::getline(lines, l);) statuses[l]++;
    EXPECT_EQ(statuses["200"], 1000) << out.substr(0, 400);
    EXPECT_EQ(curl(ca() + url()), "200");
}

TEST_F(TlsService, ClientCertificatesFromTheConfiguredAuthorityOnly) {
    start("tls_server_config:\n  " + tls() +
          "\n  client_auth_type: RequireAndVerifyClientCert\n"
          "  client_ca_file: " +
          certs.path("ca.crt") + "\n");
    const std::string mine =
        "--cert " + certs.path("client.crt") + " --key " + certs.path("client.key") + " ";
    const std::string theirs =
        "--cert " + certs.path("stranger.crt") + " --key " + certs.path("stranger.key") + " ";
    EXPECT_EQ(curl(ca() + mine + url()), "200");
    EXPECT_EQ(curl(ca() + url()), "000");
    EXPECT_EQ(curl(ca() + theirs + url()), "000");
}

TEST_F(TlsService, ChangesToTheFileApplyWithoutARestartAndABrokenOneKeepsTheLast) {
    const std::string alice = access::hashPassword("a", 4), bob = access::hashPassword("b", 4);
    start("tls_server_config:\n  " + tls() + "\nbasic_auth_users:\n  alice: " + alice + "\n");
    EXPECT_EQ(curl(ca() + "-u alice:a " + url()), "200");
    EXPECT_EQ(curl(ca() + "-u bob:b " + url()), "401");

    write("tls_server_config:\n  " + tls() + "\nbasic_auth_users:\n  bob: " + bob + "\n");
    EXPECT_TRUE(waitUntil([&] { return curl(ca() + "-u bob:b " + url()) == "200"; }, 10s));
    EXPECT_EQ(curl(ca() + "-u alice:a " + url()), "401");

    write("tls_server_config:\n  " + tls() + "\nbasic_auth_users:\n  bob: not-a-hash\n");
    const auto kept = [&] {
        size_t n = 0;
        for (const auto& l : logMessages(service->log())) {
            n += l.rfind("web config: keeping the last good configuration: ", 0) == 0;
        }
        return n;
    };
    EXPECT_TRUE(waitUntil([&] { return kept() == 1; }, 10s)) << service->log();
    std::this_thread::sleep_for(2500ms);  // two more looks at the unchanged broken file
    EXPECT_EQ(kept(), 1u) << "one line per change, not per look";
    EXPECT_EQ(curl(ca() + "-u bob:b " + url()), "200");
    EXPECT_NE(service->log().find("line 5: basic_auth_users: bob: not a bcrypt hash"),
              std::string::npos);
}

TEST(WebConfigStart, AFileThatDoesNotLoadStopsTheStartAndSaysWhere) {
    TempDir d;
    struct Case {
        std::string text, says;
    };
    const Case cases[] = {
        {"basic_auth_users:\n  bob: plain\n", "line 2: basic_auth_users: bob: not a bcrypt hash"},
        {"tls_server_config:\n  cert_file: /nonexistent.crt\n  key_file: /nonexistent.key\n",
         "cert_file /nonexistent.crt"},
        {"verbose: true\n", "line 1: unknown key verbose"},
    };
    for (const auto& c : cases) {
        d.write("web.yml", c.text);
        const unsigned short port = freePort();
        ServiceProcess s({{"HOST", "127.0.0.1"},
                          {"PORT", std::to_string(port)},
                          {"WEB_CONFIG", d.str() + "/web.yml"}});
        EXPECT_EQ(s.waitExit(10s), 1) << c.text;
        EXPECT_NE(s.log().find("server error: web config " + d.str() + "/web.yml: " + c.says),
                  std::string::npos)
            << s.log();
    }
}

TEST(HashPassword, PrintsAHashTheFileTakes) {
    int status = -1;
    const std::string out =
        run("printf 'hunter2\\n' | " + std::string(HOSTMON_BINARY) + " --hash-password", &status);
    ASSERT_EQ(status, 0) << out;
    ASSERT_EQ(out.size(), 61u) << out;  // the hash and a line feed
    EXPECT_EQ(out.rfind("$2b$10$", 0), 0u);
    EXPECT_TRUE(access::bcryptMatches("hunter2", out.substr(0, 60)));
    run("printf '' | " + std::string(HOSTMON_BINARY) + " --hash-password 2>/dev/null", &status);
    EXPECT_EQ(status, 1);  // no password, no hash
}

}  // namespace
}  // namespace hm::test
