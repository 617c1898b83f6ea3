#pragma once
// A fixture host on a scratch copy of a fixture directory of
// tests/fixtures: root/ is the host's /proc, /sys and /etc, bin/ its tools,
// pauses/N/ what replaces files at the N-th sampling pause of a request,
// statfs.tsv its filesystem statistics, cores its processor count.

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "host/host.h"
#include "support.h"

namespace hm::test {

std::string slurp(const std::filesystem::path& p);

class FixtureHost {
  public:
    explicit FixtureHost(const std::filesystem::path& fixture);
    // Back to the first sample, for the next request.
    void reset();
    // Where the host's root is, to change a file while a server runs.
    std::filesystem::path scratch() const { return scratch_.path(); }

    host::Host host;
    // Run after every pause's files are in place (a test that breaks a
    // file keeps it broken across the samples).
    std::function<void()> afterPause;

  private:
    struct Statfs {
        long bsize;
        unsigned long long blocks, bfree, bavail;
    };
    void pause();

    std::filesystem::path fixture_;
    TempDir scratch_;
    std::map<std::string, Statfs> statfs_;
    int pauses_ = 0;
};

}  // namespace hm::test
