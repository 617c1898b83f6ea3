/*
 * Puts a response into the shape the golden files store, and compares it with a file or rewrites
 * that file. Figures that change on every run are replaced by fixed values before comparing, so
 * only meaningful differences fail.
 */
#include "recorded.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "fixture_host.h"

namespace hm::test {

namespace fs = std::filesystem;

std::string recordedForm(const HttpResponse& r) {
    // Any quoted non-empty timestamp becomes "T", so a body from any run matches the stored one.
    std::string body =
        std::regex_replace(r.body, std::regex(R"("timestamp":"[^"]+")"), R"("timestamp":"T")");
    body = std::regex_replace(body, std::regex(R"("serverProcessTime":\d+)"),
                              R"("serverProcessTime":0)");
    // The X-Degraded line appears only when the header is present and non-empty, so most
    // recordings have just the status line and the body.
    const std::string degraded = r.header("X-Degraded");
    return std::to_string(r.status) + " " + r.header("Content-Type") + "\n" +
           (degraded.empty() ? "" : "X-Degraded: " + degraded + "\n") + body;
}

void expectRecorded(const fs::path& file, const std::string& got) {
    // Only the variable's presence counts: any value, even an empty one, switches to rewriting,
    // and no comparison runs.
    if (std::getenv("HOSTMON_UPDATE_GOLDEN") != nullptr) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << got;
        return;
    }
    // A missing file fails the test rather than passing silently, and the message points to the
    // script that creates it.
    if (!fs::exists(file)) {
        ADD_FAILURE() << file << ": run scripts/update-golden.sh";
        return;
    }
    EXPECT_EQ(got, slurp(file)) << file;
}

}  // namespace hm::test
