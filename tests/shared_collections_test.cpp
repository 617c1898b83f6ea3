// Requests in flight for a route that runs tools share one collection; a
// request after it ends starts a new one.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <vector>

#include "support.h"

namespace hm::test {
namespace {

using namespace std::chrono_literals;

std::map<std::string, int> countRuns(const std::string& file) {
    std::map<std::string, int> runs;
    std::ifstream in(file);
    for (std::string tool; in >> tool;) runs[tool]++;
    return runs;
}

TEST(SharedCollections, RequestsInFlightShareOneCollectionAndTheNextStartsAnew) {
    RoutedService service;
    const std::string log = service.dir.str() + "/runs";
    // Each tool says it ran and takes a while, so the requests overlap.
    for (const std::string tool : {"ps", "dpkg", "journalctl", "ip"}) {
        service.dir.script("bin/" + tool, "echo " + tool + " >> " + log + "\nsleep 0.5\n");
    }
    service.dir.write("sys/class/net/eth0/address", "02:00:00:00:00:01\n");

    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 50; i++) {
        clients.push_back(std::make_unique<Client>(service.port()));
        clients.back()->send("GET /api/metrics/system HTTP/1.1\r\nHost: t\r\n\r\n");
    }
    std::vector<HttpResponse> answers;
    for (auto& c : clients) answers.push_back(c->read(false, 20s));
    for (const auto& a : answers) {
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.header("Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(a.body, answers.front().body);
    }
    const std::map<std::string, int> once = {{"dpkg", 1}, {"ip", 1}, {"journalctl", 1}, {"ps", 1}};
    EXPECT_EQ(countRuns(log), once);

    // Nothing is kept: the next request collects afresh.
    EXPECT_EQ(service.request("GET", "/api/metrics/system").status, 200);
    const std::map<std::string, int> twice = {
        {"dpkg", 2}, {"ip", 2}, {"journalctl", 2}, {"ps", 2}};
    EXPECT_EQ(countRuns(log), twice);
}

// A compressed and a plain exposition are not handed to each other.
TEST(SharedCollections, CompressedAndPlainExpositionsAreCollectedApart) {
    RoutedService service;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 6; i++) {
        clients.push_back(std::make_unique<Client>(service.port()));
        clients.back()->send(std::string("GET /metrics HTTP/1.1\r\nHost: t\r\n") +
                             (i % 2 ? "Accept-Encoding: gzip\r\n" : "") + "\r\n");
    }
    for (int i = 0; i < 6; i++) {
        const auto r = clients[i]->read(false, 20s);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.header("Content-Encoding"), i % 2 ? "gzip" : "") << i;
    }
}

}  // namespace
}  // namespace hm::test
