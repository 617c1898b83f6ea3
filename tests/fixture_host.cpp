/*
 * Builds a host::Host over a scratch copy of a fixture's root directory, with its tools taken from
 * the fixture's bin directory and its processor count from the cores file. Filesystem statistics
 * come from statfs.tsv through a statfs callback instead of the kernel. Each sampling pause copies
 * the next pauses/N overlay over the scratch tree and then runs afterPause, and reset restores the
 * first sample between requests.
 */
#include "fixture_host.h"

#include <sys/statfs.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace hm::test {

namespace fs = std::filesystem;

// Reads the whole file as bytes into a string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

FixtureHost::FixtureHost(const fs::path& dir) : fixture_(fs::absolute(dir)) {
    const fs::path& fixture = fixture_;  // absolute: a relative PATH entry finds no tool
    fs::copy(fixture / "root", scratch_.path(), fs::copy_options::recursive);
    std::istringstream table(slurp(fixture / "statfs.tsv"));
    // Each line holds a mount point, a tab, then the block size, blocks, free and available
    // counts. Lines without a tab are skipped, and a repeated mount overwrites the earlier one.
    for (std::string line; std::getline(table, line);) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        Statfs s{};
        std::istringstream nums(line.substr(tab + 1));
        nums >> s.bsize >> s.blocks >> s.bfree >> s.bavail;
        statfs_[line.substr(0, tab)] = s;
    }
    // The sleep callback captures this, so the FixtureHost must outlive any use of host.
    host = fixtureHost(scratch_, [this](std::chrono::milliseconds) { pause(); });
    host.searchPath = (fixture / "bin").string();
    host.cores = std::stoll(slurp(fixture / "cores"));
    const std::string root = scratch_.str();
    host.statfs = [this, root](const std::string& p, struct statfs* st) {
        // The scratch root prefix is cut off the queried path, so the root itself maps to "/". The
        // lookup assumes p begins with that root.
        std::string mount = p.substr(root.size());
        if (mount.empty()) mount = "/";
        const auto it = statfs_.find(mount);
        if (it == statfs_.end()) {
            errno = ENOENT;
            return -1;
        }
        std::memset(st, 0, sizeof *st);
        st->f_bsize = it->second.bsize;
        st->f_blocks = it->second.blocks;
        st->f_bfree = it->second.bfree;
        st->f_bavail = it->second.bavail;
        return 0;
    };
}

void FixtureHost::reset() {
    fs::remove_all(scratch_.path());
    // Removing and copying again undoes earlier pause overlays and test edits, and the count
    // restarts so the next request begins again at pauses/1.
    fs::copy(fixture_ / "root", scratch_.path(), fs::copy_options::recursive);
    pauses_ = 0;
}

void FixtureHost::pause() {
    // The count is incremented before it is used, so the first pause applies pauses/1; later files
    // overwrite the ones already copied.
    const fs::path later = fixture_ / "pauses" / std::to_string(++pauses_);
    if (fs::exists(later)) {
        fs::copy(later, scratch_.path(),
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    if (afterPause) afterPause();
}

}  // namespace hm::test
