// Hostile clients against the built binary on 127.0.0.1. During and after
// each, /api/health keeps answering, the process stays alive, and the log
// holds nothing but the service's own messages.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <random>

#include "support.h"

namespace hm::test {
namespace {

using namespace std::chrono_literals;

// Accepts a line whose last space-separated token is a number with a time unit. For "GET / 1.5ms"
// the token "1.5ms" loses "ms", leaves "1.5" and passes. "1m30s" loses "s" and passes too, since
// 'h' and 'm' may stay in the remainder. "GET / ms" fails because the token must be longer than
// its unit.
bool endsWithDuration(const std::string& line) {
    const size_t space = line.rfind(' ');
    if (space == std::string::npos) return false;
    std::string d = line.substr(space + 1);
    // Units ending in "s" are tried before "s" itself, and the first match decides: with "s"
    // first, "3ns" would leave "3n" and fail.
    for (const char* unit : {"ns", "µs", "ms", "s"}) {
        const std::string u = unit;
        if (d.size() > u.size() && d.compare(d.size() - u.size(), u.size(), u) == 0) {
            d.resize(d.size() - u.size());
            if (d.empty() || d.find_first_not_of("0123456789.hm") != std::string::npos)
                return false;
            // The remainder must start with a digit, so ".5ms" and "m5s" are refused.
            return std::isdigit(static_cast<unsigned char>(d.front())) != 0;
        }
    }
    return false;
}

// The log lines the service may write: its start line, request lines,
// "write json error: ..." and the HTTP layer's own "http: ..." messages.
void expectOnlyServiceMessages(const std::string& log) {
    for (const auto& line : logMessages(log)) {
        const bool start = line.rfind("server starting on http://", 0) == 0;
        const bool jsonError = line.rfind("write json error: ", 0) == 0;
        const bool httpLayer = line.rfind("http: ", 0) == 0;
        // A request line is a non-empty run of capital letters, then a space, then a trailing
        // duration. In "GET /x 2ms" the first space and the first non-capital are both at index 3.
        const size_t firstSpace = line.find(' ');
        const bool request = firstSpace != std::string::npos && firstSpace > 0 &&
                             line.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == firstSpace &&
                             endsWithDuration(line);
        EXPECT_TRUE(start || jsonError || httpLayer || request) << line.substr(0, 200);
        // Raw carriage returns must never reach the log; targets that decode to them are written
        // escaped.
        EXPECT_EQ(line.find('\r'), std::string::npos);
    }
}

// Each test gets its own service on a fresh port. TearDown then requires a health answer, a live
// process and a log holding only the service's own lines.
class Hostile : public ::testing::Test {
  protected:
    void SetUp() override {
        // Lifts the soft descriptor limit to the hard one so that tests holding hundreds of client
        // sockets at once can open them; failures of either call are ignored.
        struct rlimit rl {};
        getrlimit(RLIMIT_NOFILE, &rl);
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
        port_ = freePort();
        service_ = std::make_unique<ServiceProcess>(std::map<std::string, std::string>{
            {"HOST", "127.0.0.1"}, {"PORT", std::to_string(port_)}});
        ASSERT_TRUE(service_->waitReady(port_));
    }
    void TearDown() override {
        // The log line of this health request is the one the loop below waits for.
        EXPECT_TRUE(healthy());
        // Signal 0 sends nothing; kill only reports whether the process still exists.
        EXPECT_EQ(kill(service_->pid(), 0), 0) << "the service died";
        // The last health check's line is written after every earlier one:
        // once it is in, the log is complete up to here.
        std::string log;
        // Polls up to 200 times at 10 ms, about 2 s in all. If the line never shows, the last log
        // read is checked anyway.
        for (int i = 0; i < 200; i++) {
            log = service_->log();
            const auto lines = logMessages(log);
            if (!lines.empty() && lines.back().rfind("GET /api/health ", 0) == 0) break;
            std::this_thread::sleep_for(10ms);
        }
        expectOnlyServiceMessages(log);
    }
    bool healthy() {
        // A new connection each time, so the check also proves the service still accepts.
        Client c(port_);
        c.send("GET /api/health HTTP/1.1\r\nHost: t\r\n\r\n");
        return c.read(false, 2s).status == 200;
    }
    unsigned short port_ = 0;
    std::unique_ptr<ServiceProcess> service_;
};

TEST_F(Hostile, TwoMiBHeader) {
    Client c(port_);
    // Sends 2u << 20 = 2,097,152 header bytes from a second thread. The reply can then be read
    // while send is still pushing bytes the service may have stopped reading.
    std::thread sender([&] {
        c.send("GET / HTTP/1.1\r\nHost: t\r\nX-A: " + std::string(2u << 20, 'a') + "\r\n\r\n");
    });
    const auto r = c.read(false, 10s);
    sender.join();
    EXPECT_EQ(r.status, 431);
    EXPECT_TRUE(c.closedWithin(5s));
}

TEST_F(Hostile, RandomBytes) {
    // A fixed seed makes the eight 64 KiB blobs the same on every run.
    std::mt19937 rng(20261215);
    for (int round = 0; round < 8; round++) {
        std::string junk(64 * 1024, '\0');
        // Only the low byte of each 32-bit draw is kept.
        for (auto& ch : junk) ch = static_cast<char>(rng());
        Client c(port_);
        c.send(junk);
        const auto r = c.read(false, 7s);
        // Either a 400 or a status of 0 from the client's read passes. The connection must then
        // close, and a health check follows each round.
        EXPECT_TRUE(r.status == 400 || r.status == 0) << r.statusLine;
        EXPECT_TRUE(c.closedWithin(7s));
        EXPECT_TRUE(healthy());
    }
}

TEST_F(Hostile, TwoHundredSlowHeaders) {
    std::vector<std::unique_ptr<Client>> slow;
    for (int i = 0; i < 200; i++) slow.push_back(std::make_unique<Client>(port_));
    const std::string header =
        "GET /api/health HTTP/1.1\r\nHost: t\r\nHost: slow\r\nX-Drip: aaaaaaaaaa\r\n\r\n";
    // One byte a second on every connection: the header deadline ends them all.
    for (size_t i = 0; i < 7; i++) {
        // Seven rounds send only "GET /ap", so no request ever completes. Each of the 200
        // connections must be ended by the service, checked within 1 s after about 7 s.
        for (auto& c : slow) c->send(std::string(1, header[i]));
        EXPECT_TRUE(healthy());
        std::this_thread::sleep_for(1s);
    }
    for (auto& c : slow) EXPECT_TRUE(c->closedWithin(1s));
}

TEST_F(Hostile, FiveHundredIdleConnections) {
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 500; i++) {
        idle.push_back(std::make_unique<Client>(port_));
        // Five hundred sockets never send a byte. Health is checked once a second for about 5 s,
        // then every socket must be closed within 2 s more.
        ASSERT_TRUE(idle.back()->connected());
    }
    for (int i = 0; i < 5; i++) {
        EXPECT_TRUE(healthy());
        std::this_thread::sleep_for(1s);
    }
    for (auto& c : idle) EXPECT_TRUE(c->closedWithin(2s));
}

TEST_F(Hostile, GarbageRequestLines) {
    const std::vector<std::string> lines = {
        "\r\n\r\n",
        "GET\r\n\r\n",
        "GET /\r\n\r\n",
        "GET / HTTP/1.1 extra\r\n\r\n",
        " / HTTP/1.1\r\nHost: t\r\n\r\n",
        "GET  / HTTP/1.1\r\nHost: t\r\n\r\n",
        "GET / FTP/1.0\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: t\r\nNo-Colon\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: t\r\nContent-Length: -5\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: t\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip\r\n\r\n",
        "GET http://[::1/ HTTP/1.1\r\nHost: t\r\n\r\n",
        std::string("GET /\0 HTTP/1.1\r\nHost: t\r\n\r\n", 19),
        "GET /%00%ff%0d%0a HTTP/1.1\r\nHost: t\r\n\r\n",
        "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03",  // a TLS client hello
    };
    for (const auto& l : lines) {
        Client c(port_);
        c.send(l);
        const auto r = c.read(false, 7s);
        // Some of these inputs may be answered with 200 on a kept connection; only those are
        // excused from closing.
        EXPECT_TRUE(r.status == 400 || r.status == 200 || r.status == 0) << r.statusLine;
        EXPECT_TRUE(c.closedWithin(7s) || r.status == 200);
        EXPECT_TRUE(healthy());
    }
}

TEST_F(Hostile, HundredKiBRequestLine) {
    for (int i = 0; i < 3; i++) {
        // A target of "/" plus 102,400 'q' bytes is an unknown path and gets the index with 200.
        const auto r = fetch(port_, "/" + std::string(100 * 1024, 'q'));
        EXPECT_EQ(r.status, 200);
    }
}

TEST_F(Hostile, ClientLeavesWhileTheSummaryIsComputed) {
    for (int i = 0; i < 3; i++) {
        Client c(port_);
        c.send("GET /api/metrics/system HTTP/1.1\r\nHost: t\r\n\r\n");
        // Gives the service time to read the request before the client goes away.
        std::this_thread::sleep_for(200ms);
        // Reset rather than close, so the answer meets a socket that is gone.
        struct linger lg {
            1, 0
        };
        // Linger on with a zero timeout makes closing the socket send a reset instead of a normal
        // close.
        setsockopt(c.fd(), SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    }
    // Each summary finishes (its request line is logged), meets a socket
    // that is gone, and says so once; the service serves on.
    const auto count = [&](const std::string& prefix) {
        size_t n = 0;
        // Each matching line adds 1, as the bool converts to 0 or 1. The trailing space in the
        // prefix keeps longer paths from matching.
        for (const auto& l : logMessages(service_->log())) n += l.rfind(prefix, 0) == 0;
        return n;
    };
    EXPECT_TRUE(waitUntil(
        [&] {
            // Exactly three of each: the per-test service starts with none, and a fourth error
            // line would fail the check.
            return count("GET /api/metrics/system ") == 3 && count("write json error: ") == 3;
        },
        10s))
        << service_->log();
    EXPECT_TRUE(healthy());
}

}  // namespace
}  // namespace hm::test
