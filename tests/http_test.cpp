// The service as clients see it: the built binary on 127.0.0.1, its log
// captured from standard error; timing-sensitive server behaviour against
// an in-process server with test handlers.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <atomic>
#include <cmath>
#include <future>
#include <optional>
#include <regex>

#include "http/listen_address.h"
#include "http/middleware.h"
#include "http/respond.h"
#include "http/router.h"
#include "http/server.h"
#include "http/worker_pool.h"
#include "log/log.h"
#include "support.h"

namespace hm::test {
namespace {

using namespace std::chrono_literals;

// The index document byte for byte. At each level the keys are in alphabetical order, the
// descriptions are raw UTF-8 rather than escaped, and the body ends in a newline. Tests compare
// whole bodies against it, so any change to the endpoint list must be made here too.
const std::string kIndexBody =
    R"({"endpoints":[{"description":"API 信息和可用端点列表","path":"/"},)"
    R"({"description":"健康检查","path":"/api/health"},)"
    R"({"description":"获取 CPU 监控数据","path":"/api/metrics/cpu"},)"
    R"({"description":"获取内存监控数据","path":"/api/metrics/memory"},)"
    R"({"description":"获取存储监控数据","path":"/api/metrics/storage"},)"
    R"({"description":"获取 GPU 监控数据","path":"/api/metrics/gpu"},)"
    R"({"description":"获取网络接口监控数据","path":"/api/metrics/network"},)"
    R"({"description":"获取系统统计信息（进程、包、磁盘速度等）","path":"/api/metrics/system"},)"
    R"({"description":"获取 Docker 容器监控数据","path":"/api/metrics/docker"}],)"
    R"("service":"Tarvik监控面板 API","version":"1.0.0"})"
    "\n";

// The three CORS headers every answer must carry, preflight or not.
void expectCors(const HttpResponse& r) {
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(r.header("Access-Control-Allow-Methods"), "GET, OPTIONS");
    EXPECT_EQ(r.header("Access-Control-Allow-Headers"), "Content-Type");
}

// One service process is shared by every test of the suite. It is started before the first test
// and deleted after the last, so the log holds earlier tests' lines and each test must find its
// own.
class Service : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        port_ = freePort();
        service_ = new ServiceProcess({{"HOST", "127.0.0.1"}, {"PORT", std::to_string(port_)}});
        ASSERT_TRUE(service_->waitReady(port_));
    }
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
    }
    static unsigned short port_;
    static ServiceProcess* service_;
};
unsigned short Service::port_ = 0;
ServiceProcess* Service::service_ = nullptr;

TEST_F(Service, IndexForRootUnknownPathsAndTrailingSlash) {
    // Unknown paths, trailing slashes and wrong case are not errors. Each gets the index with 200,
    // so a route matches only its exact lowercase path.
    for (const char* target : {"/", "/no/such/path", "/api/health/", "/api/metrics/cpu/",
                               "/API/HEALTH", "/api/metrics/latency/x"}) {
        const auto r = fetch(port_, target);
        EXPECT_EQ(r.status, 200) << target;
        EXPECT_EQ(r.header("Content-Type"), "application/json") << target;
        EXPECT_EQ(r.body, kIndexBody) << target;
        expectCors(r);
        EXPECT_TRUE(r.has("Date"));
    }
}

TEST_F(Service, HealthAnswersAnyMethodAndIgnoresTheQuery) {
    // The timestamp is UTC with an optional fraction that must end in a non-zero digit: "05.25Z"
    // matches, "05.250Z" does not, and whole seconds carry no fraction.
    const std::regex health(
        R"(\{"status":"ok","timestamp":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d*[1-9])?Z"\}\n)");
    // Lowercase "options" is not a preflight here: like the made-up BREW, it gets the health
    // document.
    for (const char* method : {"GET", "POST", "PUT", "DELETE", "options", "BREW"}) {
        const auto r = fetch(port_, "/api/health?verbose=1", method);
        EXPECT_EQ(r.status, 200) << method;
        EXPECT_TRUE(std::regex_match(r.body, health)) << method << ": " << r.body;
    }
}

TEST_F(Service, HeadSendsTheLengthButNoBody) {
    Client c(port_);
    // Both requests share one connection, so the framing of the HEAD answer is tested in place
    // against the length the GET body had.
    const auto get = c.get("/");
    const auto head = c.get("/", "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Content-Length"), std::to_string(get.body.size()));
    // No body bytes may follow: the next answer on the connection parses cleanly.
    const auto again = c.get("/api/health");
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.body.rfind("{\"status\":\"ok\"", 0), 0u) << again.body;
}

TEST_F(Service, PreflightIsAnsweredForEveryPath) {
    // "/api//health" would be redirected for GET, so preflight is answered before paths are
    // cleaned.
    for (const char* target : {"/no/such/path", "/api/metrics/cpu", "/api//health"}) {
        Client c(port_);
        c.send(std::string("OPTIONS ") + target + " HTTP/1.1\r\nHost: t\r\n\r\n");
        const auto r = c.read();
        EXPECT_EQ(r.statusLine, "HTTP/1.1 204 No Content");
        expectCors(r);
        EXPECT_FALSE(r.has("Content-Type"));
        EXPECT_FALSE(r.has("Content-Length"));
        EXPECT_TRUE(r.has("Date"));
        // The connection stays usable: no body was sent.
        EXPECT_EQ(c.get("/api/health").status, 200);
    }
}

TEST_F(Service, UncleanPathsRedirectToTheCleanForm) {
    const struct {
        const char* target;
        const char* location;
    } cases[] = {
        {"/api//health", "/api/health"},
        {"/api//health?x=1&y=2", "/api/health?x=1&y=2"},
        {"/api/./metrics/../health", "/api/health"},
        {"/../api/health", "/api/health"},
        {"/api/%2E%2E/x", "/x"},
        {"//", "/"},
        {"/a%20b//c", "/a%20b/c"},
        {"/api/health//", "/api/health/"},
    };
    // Dot segments, including the percent-encoded %2E%2E, are resolved, and runs of slashes
    // collapse. Other escapes such as %20 stay encoded, the query is kept, and a trailing slash
    // survives as one slash.
    for (const auto& c : cases) {
        const auto r = fetch(port_, c.target);
        EXPECT_EQ(r.status, 301) << c.target;
        EXPECT_EQ(r.header("Location"), c.location) << c.target;
        expectCors(r);
    }
    // Other methods are redirected too, with an empty body.
    const auto post = fetch(port_, "/api//health", "POST");
    EXPECT_EQ(post.status, 301);
    EXPECT_EQ(post.body, "");
}

// HTTP/1.1 keeps the connection by default and closes on "Connection: close". HTTP/1.0 closes by
// default and answers with a 1.0 status line; it keeps the connection only when asked, echoing
// keep-alive.
TEST_F(Service, KeepAliveFollowsTheProtocolVersion) {
    {
        Client c(port_);
        for (int i = 0; i < 3; i++) EXPECT_EQ(c.get("/api/health").status, 200);
        c.send("GET /api/health HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
        const auto r = c.read();
        EXPECT_EQ(r.header("Connection"), "close");
        EXPECT_TRUE(c.closedWithin(2s));
    }
    {
        Client c(port_);
        c.send("GET /api/health HTTP/1.0\r\n\r\n");
        const auto r = c.read();
        EXPECT_EQ(r.statusLine, "HTTP/1.0 200 OK");
        EXPECT_TRUE(c.closedWithin(2s));
    }
    {
        Client c(port_);
        c.send("GET /api/health HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
        const auto r = c.read();
        EXPECT_EQ(r.header("Connection"), "keep-alive");
        c.send("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
        EXPECT_EQ(c.read().body, kIndexBody);
    }
}

TEST_F(Service, RequestBodiesAreReadAndDropped) {
    Client c(port_);
    const std::string chunk(64 * 1024, 'x');
    // 48 chunks of 64 KiB make a 3,145,728-byte body. It must be read through before the answer,
    // since the next request follows on the same connection.
    c.send("POST /api/health HTTP/1.1\r\nHost: t\r\nContent-Length: " +
           std::to_string(48 * chunk.size()) + "\r\n\r\n");
    for (int i = 0; i < 48; i++) c.send(chunk);
    EXPECT_EQ(c.read().status, 200);
    // A chunked body is dropped the same way, and the index is served for POST /.
    c.send(
        "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
    EXPECT_EQ(c.read().body, kIndexBody);
    EXPECT_EQ(c.get("/api/health").status, 200);
    // A client that waits for permission to send its body gets it at once.
    c.send(
        "POST /api/health HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: "
        "3\r\n\r\n");
    // The interim 100 Continue comes before the body is sent; the final 200 follows once the three
    // bytes arrive.
    EXPECT_EQ(c.read(false, 2s).statusLine, "HTTP/1.1 100 Continue");
    c.send("abc");
    EXPECT_EQ(c.read().status, 200);
}

TEST_F(Service, OversizedAndMalformedHeadersAreRefused) {
    {
        Client c(port_);
        // 1100 KiB, 1,126,400 bytes, is over the header limit; the 100 KiB request line further
        // down is under it.
        c.send("GET / HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(1100 * 1024, 'a') + "\r\n\r\n");
        const auto r = c.read();
        EXPECT_EQ(r.status, 431);
        EXPECT_TRUE(c.closedWithin(2s));
    }
    // An unknown form, an unsupported version, a bad percent escape and a control byte in the
    // method are each a 400 that ends the connection.
    for (const char* garbage :
         {"GARBAGE\r\n\r\n", "GET / HTTP/9\r\n\r\n", "GET /%zz HTTP/1.1\r\nHost: t\r\n\r\n",
          "GET\x01 / HTTP/1.1\r\nHost: t\r\n\r\n"}) {
        Client c(port_);
        c.send(garbage);
        const auto r = c.read();
        EXPECT_EQ(r.status, 400) << garbage;
        EXPECT_TRUE(c.closedWithin(2s)) << garbage;
    }
    // A 100 KiB request line is within the limit and is served.
    EXPECT_EQ(fetch(port_, "/" + std::string(100 * 1024, 'p')).body, kIndexBody);
    EXPECT_EQ(fetch(port_, "/api/health").status, 200);
}

// Framing a proxy in front might read differently is refused, not guessed.
TEST_F(Service, AmbiguousFramingIsRefused) {
    // Transfer-Encoding is accepted only when chunked is the last coding, appears once in the
    // combined list, and comes without a Content-Length. Anything else is refused.
    const struct {
        const char* request;
        int status;
    } cases[] = {
        // The body's end would be unknown: its bytes must not become a request.
        {"POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip\r\n\r\nGET / HTTP/1.1\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked, identity\r\n\r\n0\r\n\r\n",
         400},
        {"POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n",
         400},
        {"POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: br, chunked\r\n\r\n0\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip\r\nContent-Length: 5\r\n\r\nhello", 400},
        {"POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         400},
        {"POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding:\r\n\r\n", 400},
        // Obsolete line folding, on any field and on the framing itself.
        {"GET / HTTP/1.1\r\nHost: t\r\nX-Note: one\r\n two\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding:\r\n\tchunked\r\n\r\n0\r\n\r\n", 400},
        // A chunk size past 64 bits.
        {"POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
         "1ffffffffffffffff\r\n",
         400},
        // Known codings with chunked last, in any case, are read and dropped.
        {"POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         200},
        {"POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n"
         "0\r\n\r\n",
         200},
    };
    // "1ffffffffffffffff" is 17 hex digits, 2^65 − 1, one bit past 64. The two 200 cases show that
    // coding names match in any case and that two Transfer-Encoding fields are read as one list,
    // "gzip, chunked".
    for (const auto& c : cases) {
        Client client(port_);
        client.send(c.request);
        const auto r = client.read(false, 5s);
        EXPECT_EQ(r.status, c.status) << c.request;
        // On a 400 the connection must close, so bytes after the headers, like the trailing GET in
        // the first case, are never parsed as a request.
        if (c.status == 400) {
            EXPECT_TRUE(client.closedWithin(2s)) << c.request;
        } else {
            // An accepted body is read and dropped, the index answers POST /, and the connection
            // then serves another request.
            EXPECT_EQ(r.body, kIndexBody) << c.request;
            EXPECT_EQ(client.get("/api/health").status, 200) << c.request;
        }
    }
}

TEST_F(Service, Http11NeedsExactlyOneHostField) {
    // HTTP/1.1 needs exactly one Host, with the field name matched in any case; HTTP/1.0 needs
    // none.
    const struct {
        const char* request;
        int status;
    } cases[] = {
        {"GET /api/health HTTP/1.1\r\n\r\n", 400},
        {"GET /api/health HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
        {"GET /api/health HTTP/1.1\r\nhost: a\r\n\r\n", 200},
        {"GET /api/health HTTP/1.0\r\n\r\n", 200},
    };
    for (const auto& c : cases) {
        Client client(port_);
        client.send(c.request);
        EXPECT_EQ(client.read().status, c.status) << c.request;
        if (c.status == 400) {
            EXPECT_TRUE(client.closedWithin(2s)) << c.request;
        }
    }
}

TEST_F(Service, LogHasTheStartLineAndOneLinePerRequest) {
    Client c(port_);
    // The query is left out of the logged line; the check with has below proves it.
    c.get("/api/health?secret=1");
    // %0A and %0D decode to LF and CR, which the log line must show escaped as \x0a and \x0d.
    c.get("/a%0Ab%0D", "GET");
    c.send("OPTIONS /x HTTP/1.1\r\nHost: t\r\n\r\n");
    c.read();
    // The service is shared with the other tests of this suite: wait for
    // these requests' own lines (each follows its answer).
    waitUntil([] {
        const std::string log = service_->log();
        return log.find("GET /a\\x0ab\\x0d ") != std::string::npos &&
               log.find("OPTIONS /x ") != std::string::npos;
    });
    const std::string log = service_->log();
    const auto lines = logMessages(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "server starting on http://127.0.0.1:" + std::to_string(port_));
    // Every line starts with the local time (std::regex recurses per
    // character, so only the prefix is matched: earlier lines hold 100 KiB paths).
    const std::regex prefix(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
    size_t start = 0;
    // Walks the physical lines of the raw log, so the log must end in a newline and every line
    // must carry the prefix. "YYYY/MM/DD HH:MM:SS " is 20 characters, the most taken from each
    // line.
    while (start < log.size()) {
        const size_t nl = log.find('\n', start);
        ASSERT_NE(nl, std::string::npos);
        EXPECT_TRUE(std::regex_match(log.substr(start, std::min<size_t>(20, nl - start)), prefix));
        start = nl + 1;
    }
    const std::regex duration(R"(( \d+(\.\d+)?(ns|µs|ms|s))$)");
    const auto has = [&](const std::string& stem) {
        for (const auto& l : lines) {
            std::smatch m;
            // Nothing may sit between stem and duration: "GET /api/health 3ms" is 15 + 4
            // characters and passes, while "GET /api/health?secret=1 3ms" does not.
            if (l.rfind(stem, 0) == 0 && std::regex_search(l, m, duration) &&
                l.size() == stem.size() + static_cast<size_t>(m.length())) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(has("GET /api/health"));
    EXPECT_TRUE(has("GET /a\\x0ab\\x0d"));
    EXPECT_TRUE(has("OPTIONS /x"));
}

// A second process on a taken port logs its start line and one error, then exits with 1. "ddress"
// matches whichever case the system message starts with.
TEST(ServiceStart, ListenerFailureLogsAndExitsWithStatusOne) {
    const unsigned short port = freePort();
    ServiceProcess first({{"HOST", "127.0.0.1"}, {"PORT", std::to_string(port)}});
    ASSERT_TRUE(first.waitReady(port));
    ServiceProcess second({{"HOST", "127.0.0.1"}, {"PORT", std::to_string(port)}});
    EXPECT_EQ(second.waitExit(10s), 1);
    const auto lines = logMessages(second.log());
    ASSERT_EQ(lines.size(), 2u) << second.log();
    EXPECT_EQ(lines[0], "server starting on http://127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(lines[1].rfind("server error: ", 0), 0u);
    EXPECT_NE(lines[1].find("ddress already in use"), std::string::npos) << lines[1];

    // A bare IPv6 host is joined to the port without brackets. The port is taken already, yet the
    // error names the address form rather than the port.
    ServiceProcess bare({{"HOST", "::1"}, {"PORT", std::to_string(port)}});
    EXPECT_EQ(bare.waitExit(10s), 1);
    const auto bareLines = logMessages(bare.log());
    ASSERT_EQ(bareLines.size(), 2u);
    EXPECT_EQ(bareLines[0], "server starting on http://::1:" + std::to_string(port));
    EXPECT_EQ(bareLines[1], "server error: listen tcp ::1:" + std::to_string(port) +
                                ": address ::1:" + std::to_string(port) +
                                ": too many colons in address");
}

TEST(ServiceStart, PortIsDecimalInRangeOrAServiceName) {
    // A leading '+' and leading zeros are allowed, and a service name such as "http" resolves.
    // Whitespace, '-' and empty text are refused. 4294967376 is 2^32 + 80: it must be refused, not
    // cut down to 80.
    const struct {
        const char* text;
        std::optional<unsigned short> port;
    } cases[] = {
        {"0", 0},           {"80", 80},   {"+80", 80},   {"65535", 65535},
        {"http", 80},       {"0080", 80}, {"99999", {}}, {"65536", {}},
        {"4294967376", {}}, {"-1", {}},   {" 80", {}},   {"80 ", {}},
        {"abc", {}},        {"", {}},     {"+", {}},     {"8 0", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(http::resolvePort(c.text), c.port) << c.text;

    // An out-of-range port is a listener failure that names it; it never
    // wraps around to another port.
    for (const char* bad : {"99999", "-1", "abc"}) {
        // Each bad value ends the process with 1 and an error that quotes the text as given.
        ServiceProcess s({{"HOST", "127.0.0.1"}, {"PORT", bad}});
        EXPECT_EQ(s.waitExit(10s), 1) << bad;
        const auto lines = logMessages(s.log());
        ASSERT_EQ(lines.size(), 2u) << s.log();
        EXPECT_EQ(lines[1], std::string("server error: listen tcp 127.0.0.1:") + bad +
                                ": address " + bad + ": invalid port");
    }
}

TEST(ServiceStart, EmptyHostAndPortMeanTheDefaults) {
    // HOST empty: every address; reachable on the loopback.
    const unsigned short port = freePort();
    ServiceProcess s({{"HOST", ""}, {"PORT", std::to_string(port)}});
    ASSERT_TRUE(s.waitReady(port));
    // The log has a writer thread of its own: the line may follow the listener.
    const auto first = s.waitLogMessages(1);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.front(), "server starting on http://0.0.0.0:" + std::to_string(port));
    // An empty PORT becomes 9292; only the start line is awaited, not readiness.
    ServiceProcess d({{"HOST", "127.0.0.1"}, {"PORT", ""}});
    const auto lines = d.waitLogMessages(1);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "server starting on http://127.0.0.1:9292");
}

TEST(ServiceStart, HeaderDeadlineClosesSlowConnectionsButNotIdleKeepAlive) {
    const unsigned short port = freePort();
    ServiceProcess s({{"HOST", "127.0.0.1"}, {"PORT", std::to_string(port)}});
    ASSERT_TRUE(s.waitReady(port));
    // slow sends part of a header, silent sends nothing, and idle finishes one request and then
    // waits.
    Client slow(port);
    Client silent(port);
    Client idle(port);
    slow.send("GET /api/health HTTP/1.1\r\nHost: x\r\n");  // never finished
    EXPECT_EQ(idle.get("/api/health").status, 200);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(slow.closedWithin(7s));
    EXPECT_TRUE(silent.closedWithin(2s));
    const auto waited = std::chrono::steady_clock::now() - start;
    // slow takes more than 4 s to be dropped, and silent goes within 2 s after it. The header
    // deadline thus runs for connections that never send a byte as well.
    EXPECT_GT(waited, 4s);
    std::this_thread::sleep_for(600ms);
    // Idle time between requests is not limited.
    EXPECT_EQ(idle.get("/api/health").status, 200);
    int requests = 0;
    // The start line and the two requests; the request line is written after the answer.
    for (const auto& l : s.waitLogMessages(3)) {
        if (l.rfind("GET ", 0) == 0) requests++;
    }
    EXPECT_EQ(requests, 2);  // nothing logged for the connections that timed out
}

// In-process server with handlers made for the test.
class ServerBehaviour : public ::testing::Test {
  protected:
    void SetUp() override {
        // Log output goes to a pipe so tests can read what the in-process server writes. The -1
        // values are what TearDown closes if pipe fails.
        logPipe_[0] = logPipe_[1] = -1;
        ASSERT_EQ(pipe(logPipe_), 0);
        oldLog_ = log::setDescriptor(logPipe_[1]);
        using http::Runs;
        // "/", "/fast" and "/nan" run on the I/O thread, while "/slow", "/held" and "/fault" do
        // not. The blocking hook asks the router about each request, and the tests below rely on
        // it to keep those handlers from stalling other connections.
        router_.handle(
            "/", [](http::ResponseWriter& w, const http::Request&) { w.write("index"); },
            Runs::onIOThread);
        router_.handle(
            "/fast", [](http::ResponseWriter& w, const http::Request&) { w.write("fast"); },
            Runs::onIOThread);
        router_.handle("/slow", [](http::ResponseWriter& w, const http::Request&) {
            std::this_thread::sleep_for(600ms);
            w.write("slow");
        });
        // Answers only when the test opens the gate (or after 10 s).
        router_.handle("/held", [this](http::ResponseWriter& w, const http::Request&) {
            heldStarted_ = true;
            // A gate left shut for the whole 10 s is recorded for the test to check, and the
            // handler then answers anyway.
            if (gate_.wait_for(10s) != std::future_status::ready) gateTimedOut_ = true;
            w.write("held");
        });
        router_.handle("/fault", [](http::ResponseWriter&, const http::Request&) {
            throw std::runtime_error("boom");
        });
        router_.handle(
            "/nan",
            [](http::ResponseWriter& w, const http::Request&) {
                http::respondJSON(w, 200, http::Envelope{{"data", json::Value(std::nan(""))}});
            },
            Runs::onIOThread);
        http::ServerOptions o;
        // Logging wraps CORS, which wraps the router, so the logging layer sees every request,
        // preflights included.
        o.handler = http::loggingMiddleware(http::corsMiddleware(
            [this](http::ResponseWriter& w, const http::Request& r) { router_.serve(w, r); }));
        o.blocking = [this](const http::Request& r) { return router_.blocking(r); };
        server_ = std::make_unique<LocalServer>(std::move(o));
    }
    void TearDown() override {
        // Opening the gate first frees any /held handler still waiting, so stopping the server
        // does not sit out its 10 s.
        openGate();
        server_.reset();
        // The old descriptor is put back before the pipe is closed.
        log::setDescriptor(oldLog_);
        close(logPipe_[1]);
        close(logPipe_[0]);
    }
    std::string drainLog() {
        log::flush();  // lines are written by the log's own thread
        std::string out;
        // Non-blocking, so the loop ends when read returns -1 on an empty pipe instead of waiting
        // on a write end that is still open.
        fcntl(logPipe_[0], F_SETFL, O_NONBLOCK);
        char buf[4096];
        ssize_t n;
        while ((n = read(logPipe_[0], buf, sizeof buf)) > 0)
            out.append(buf, static_cast<size_t>(n));
        return out;
    }
    unsigned short port() const { return server_->port(); }
    void openGate() {
        // exchange lets only the first call set the promise; a second set_value on a std::promise
        // would throw.
        if (!gateOpen_.exchange(true)) opener_.set_value();
    }

    // Declared before gate_, so the promise exists when gate_ takes its shared future; every
    // waiting handler sees that same future.
    std::promise<void> opener_;
    std::shared_future<void> gate_ = opener_.get_future().share();
    std::atomic<bool> gateOpen_{false};
    std::atomic<bool> gateTimedOut_{false};
    std::atomic<bool> heldStarted_{false};
    http::Router router_;
    std::unique_ptr<LocalServer> server_;
    int logPipe_[2];
    // 2, standard error, is what TearDown restores if SetUp stops before swapping the descriptor.
    int oldLog_ = 2;
};

TEST_F(ServerBehaviour, ABlockingHandlerDelaysNoOtherConnection) {
    Client held(port());
    held.send("GET /held HTTP/1.1\r\nHost: t\r\n\r\n");
    // Waits until the handler is inside the gate before the other connections are timed.
    ASSERT_TRUE(waitUntil([this] { return heldStarted_.load(); }));
    // Other connections are answered while that handler is still blocked:
    // had they waited behind it, the gate would have timed out first.
    for (int i = 0; i < 5; i++) EXPECT_EQ(fetch(port(), "/fast").body, "fast");
    held.send("GET /fast HTTP/1.1\r\nHost: t\r\n\r\n");
    openGate();
    EXPECT_EQ(held.read().body, "held");
    EXPECT_EQ(held.read().body, "fast");  // its own next request waits its turn
    EXPECT_FALSE(gateTimedOut_);
}

TEST_F(ServerBehaviour, PipelinedRequestsAreAnsweredInOrder) {
    Client c(port());
    c.send(
        "GET /slow HTTP/1.1\r\nHost: t\r\n\r\nGET /fast HTTP/1.1\r\nHost: t\r\n\r\nGET /slow "
        "HTTP/1.1\r\nHost: t\r\n\r\n");
    EXPECT_EQ(c.read().body, "slow");
    EXPECT_EQ(c.read().body, "fast");
    EXPECT_EQ(c.read().body, "slow");
}

TEST_F(ServerBehaviour, AFaultingHandlerEndsOnlyItsConnection) {
    Client c(port());
    c.send("GET /fault HTTP/1.1\r\nHost: t\r\n\r\n");
    EXPECT_TRUE(c.closedWithin(5s));
    EXPECT_EQ(fetch(port(), "/fast").body, "fast");
    // The fault is logged as a panic that names the client's address and the message, and no
    // request line follows.
    const std::string log = drainLog();
    EXPECT_NE(log.find("http: panic serving 127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find(": boom"), std::string::npos);
    EXPECT_EQ(log.find("GET /fault"), std::string::npos);  // no request line for it
}

TEST_F(ServerBehaviour, ADocumentWithoutJsonFormIsAnErrorNotAnEmpty200) {
    const auto r = fetch(port(), "/nan");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.body, "{\"error\":\"failed to encode response\"}\n");
    // The encode error is logged first, then the request line.
    const auto lines = logMessages(drainLog());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "write json error: json: unsupported value: NaN");
    EXPECT_EQ(lines[1].rfind("GET /nan ", 0), 0u);
}

TEST_F(ServerBehaviour, ManySlowRequestsRunSideBySide) {
    constexpr int kClients = 40;
    std::vector<std::unique_ptr<Client>> clients;
    const auto start = std::chrono::steady_clock::now();
    // All forty requests are sent before any answer is read, so the answers arrive in time only if
    // the handlers run at once.
    for (int i = 0; i < kClients; i++) {
        clients.push_back(std::make_unique<Client>(port()));
        clients.back()->send("GET /slow HTTP/1.1\r\nHost: t\r\n\r\n");
    }
    for (auto& c : clients) EXPECT_EQ(c->read().body, "slow");
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              4s);  // 40 x 600 ms one after another would be 24 s
}

// Every wait on a client ends at its limit (made small here).
TEST(ServerDeadlines, IdleSlowBodyAndNonReadingClientsAreClosed) {
    // 32u << 20 is 33,554,432 bytes, far more than the stalled client's small receive buffer takes
    // while it reads nothing.
    constexpr size_t kBig = 32u << 20;
    http::Router router;
    router.handle(
        "/", [](http::ResponseWriter& w, const http::Request&) { w.write("ok"); },
        http::Runs::onIOThread);
    router.handle(
        "/big", [](http::ResponseWriter& w, const http::Request&) { w.write(std::string(kBig, 'b')); },
        http::Runs::onIOThread);
    http::ServerOptions o;
    o.handler = [&router](http::ResponseWriter& w, const http::Request& r) { router.serve(w, r); };
    // The header limit stays at 5 s, so the three 400 ms limits can be told apart from it.
    o.headerTimeout = 5s;
    o.idleTimeout = 400ms;
    o.bodyTimeout = 400ms;
    o.writeTimeout = 400ms;
    LocalServer server(std::move(o));

    // Idle between requests: a client that asks within the limit stays.
    Client busy(server.port());
    Client idle(server.port());
    EXPECT_EQ(idle.get("/").status, 200);
    // busy asks every 100 ms for about 800 ms and stays. idle, quiet since its one answer, must go
    // after at least 400 ms.
    const auto idleSince = std::chrono::steady_clock::now();
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(busy.get("/").status, 200);
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(idle.closedWithin(2s));
    EXPECT_GE(std::chrono::steady_clock::now() - idleSince, 400ms);
    EXPECT_EQ(busy.get("/").status, 200);

    // A body sent a byte at a time, with the header long done.
    Client slowBody(server.port());
    slowBody.send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\n");
    const auto bodyStart = std::chrono::steady_clock::now();
    bool closed = false;
    // Each closedWithin(100ms) both paces the bytes and watches for the close; 40 rounds cover
    // about 4 s.
    for (int i = 0; i < 40 && !closed; i++) {
        slowBody.send("x");
        closed = slowBody.closedWithin(100ms);
    }
    EXPECT_TRUE(closed || slowBody.closedWithin(1s));
    const auto bodyTook = std::chrono::steady_clock::now() - bodyStart;
    // Bytes keep arriving every 100 ms, yet the connection still ends between 400 ms and 3 s. The
    // body limit therefore covers the whole body, not the gap between bytes.
    EXPECT_GE(bodyTook, 400ms);
    EXPECT_LT(bodyTook, 3s);  // well before the 5 s header limit would

    // A client that asks for a large answer and never reads it.
    Client stalled(server.port());
    const int small = 4096;
    // A 4096-byte receive buffer and no reads keep the server's write from completing.
    setsockopt(stalled.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    stalled.send("GET /big HTTP/1.1\r\nHost: t\r\n\r\n");
    // Once the service lets go, the kernel still owns the socket (it keeps
    // offering the queued bytes) but no descriptor does: its inode is 0.
    sockaddr_in local{};
    socklen_t len = sizeof local;
    ASSERT_EQ(getsockname(stalled.fd(), reinterpret_cast<sockaddr*>(&local), &len), 0);
    const auto serverSideOpen = [&] {
        char want[32];
        // Finds the server-side row of /proc/net/tcp: its local address ends in the server's port,
        // and its remote address is the loopback with this client's port, each port in four hex
        // digits.
        std::snprintf(want, sizeof want, ":%04X 0100007F:%04X", server.port(),
                      ntohs(local.sin_port));
        std::ifstream tcp("/proc/net/tcp");
        std::string line;
        while (std::getline(tcp, line)) {
            if (line.find(want) == std::string::npos) continue;
            std::istringstream fields(line);
            std::string f;
            for (int i = 0; i < 10; i++) fields >> f;  // the tenth field is the inode
            // A nonzero inode means a descriptor still holds the socket; a missing row counts as
            // closed.
            return f != "0";
        }
        return false;
    };
    // Accepted (a queued connection has inode 0 too) and still writing.
    EXPECT_TRUE(waitUntil(serverSideOpen, 300ms));
    // Within 3 s the 400 ms write limit must make the server give the socket up, and the server
    // keeps serving others.
    EXPECT_TRUE(waitUntil([&] { return !serverSideOpen(); }, 3s));
    EXPECT_EQ(fetch(server.port(), "/").status, 200);
}

}  // namespace
}  // namespace hm::test

namespace hm::test {
namespace {

TEST(Bursts, TheHookRunsOnceWhenABurstOfConnectionsIsOver) {
    std::atomic<int> after{0};
    http::ServerOptions o;
    o.handler = [](http::ResponseWriter& w, const http::Request&) { w.write("ok"); };
    o.afterBurst = [&after] { after++; };
    LocalServer server(std::move(o));
    // A poller's connection, and a few more at once: no burst.
    Client poller(server.port());
    for (int i = 0; i < 3; i++) EXPECT_EQ(fetch(server.port(), "/").status, 200);
    EXPECT_EQ(poller.get("/").status, 200);
    std::this_thread::sleep_for(100ms);
    // The poller plus one fetch at a time is never a burst, even 100 ms later.
    EXPECT_EQ(after.load(), 0);
    // Twenty at once, then gone: once, when they are back to the poller's.
    {
        std::vector<std::unique_ptr<Client>> burst;
        for (int i = 0; i < 20; i++) burst.push_back(std::make_unique<Client>(server.port()));
        for (auto& c : burst) EXPECT_EQ(c->get("/").status, 200);
    }
    // The hook runs by itself after the twenty close; the later sleep and poller request show that
    // it does not repeat.
    EXPECT_TRUE(waitUntil([&] { return after.load() == 1; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(after.load(), 1);
    EXPECT_EQ(poller.get("/").status, 200);
    EXPECT_EQ(after.load(), 1);
    // Handler threads outside the server ending: once more for the burst,
    // then never again until the next burst.
    server->handlerThreadsGone();
    EXPECT_EQ(after.load(), 2);
    server->handlerThreadsGone();
    EXPECT_EQ(after.load(), 2);
}

TEST(Bursts, TheLastIdleWorkerRunsTheDrainedHookAndTheDestructorWaitsForIt) {
    std::atomic<int> drained{0};
    std::atomic<bool> hookDone{false};
    {
        // A 50 ms idle limit ends the three workers soon after their 20 ms tasks, and only the
        // last to go runs the hook.
        http::WorkerPool pool(std::chrono::milliseconds(50));
        pool.onDrained([&] {
            drained++;
            // The 200 ms sleep keeps the hook running when the pool leaves scope, so hookDone
            // proves the destructor waited for it.
            std::this_thread::sleep_for(200ms);
            hookDone = true;
        });
        // Three threads at once, all idle after: one hook, from the last.
        std::atomic<int> ran{0};
        for (int i = 0; i < 3; i++) {
            ASSERT_TRUE(pool.submit([&ran] {
                std::this_thread::sleep_for(20ms);
                ran++;
            }));
        }
        EXPECT_TRUE(waitUntil([&] { return drained.load() == 1; }));
        EXPECT_EQ(ran.load(), 3);
    }  // destroyed while the hook runs: it waits for it
    EXPECT_TRUE(hookDone.load());
    EXPECT_EQ(drained.load(), 1);

    // Threads ended by the destructor are not drained for want of work.
    std::atomic<int> atDestruction{0};
    {
        // With a 10 s idle limit the worker is still alive at destruction, and ending it there
        // must not count as draining.
        http::WorkerPool pool(std::chrono::seconds(10));
        pool.onDrained([&] { atDestruction++; });
        std::atomic<bool> ran{false};
        ASSERT_TRUE(pool.submit([&ran] { ran = true; }));
        EXPECT_TRUE(waitUntil([&] { return ran.load(); }));
    }
    EXPECT_EQ(atDestruction.load(), 0);
}

}  // namespace
}  // namespace hm::test
