#include "host/kernel/stat.h"

#include "host/files.h"
#include "host/text.h"

namespace hm::host {
namespace {

// The numbers after the name of a "cpu" line, up to the first word that is
// not one; all tells whether every word was.
std::vector<uint64_t> leadingNumbers(const std::vector<std::string_view>& w, bool& all) {
    std::vector<uint64_t> out;
    out.reserve(w.size());
    all = true;
    for (size_t i = 1; i < w.size(); i++) {
        uint64_t v;
        if (parseUint(w[i], v) != Parse::ok) {
            all = false;
            break;
        }
        out.push_back(v);
    }
    return out;
}

// Their sum, and the fourth (idle) when there is one.
Ticks sum(const std::vector<uint64_t>& ticks) {
    Ticks t;
    for (const uint64_t v : ticks) t.total += v;
    if (ticks.size() >= 4) t.idle = ticks[3];
    return t;
}

// The number after the key of a "key value ..." line.
std::optional<uint64_t> single(std::string_view rest) {
    uint64_t v;
    if (parseUint(nextWord(rest), v) != Parse::ok) return std::nullopt;
    return v;
}

}  // namespace

StatFile parseStat(std::string_view text) {
    StatFile out;
    TextLines lines(text);
    std::string_view line;
    bool first = true;
    while (lines.next(line)) {
        const bool cpuLine = line.starts_with("cpu") && !line.starts_with("cpu ");
        if (first || cpuLine) {
            const auto w = words(line);
            bool all;
            auto ticks = leadingNumbers(w, all);
            if (first) {
                // The whole first line must be numbers, at least four of them.
                out.hasFirstLine = true;
                if (w.size() >= 5 && all) out.total = sum(ticks);
                first = false;
            }
            if (cpuLine) {
                // A core's line counts up to its first word that is not a
                // number, when at least five came before it.
                if (ticks.size() >= 5) out.perCore.push_back(sum(ticks));
                if (all && w.size() > 1 && w[0].size() > 3) {
                    out.cpus.push_back({w[0], std::move(ticks)});
                }
                continue;
            }
        }
        // Only the first number of the other lines is used: the interrupt
        // and softirq lines hold hundreds more, not worth splitting.
        std::string_view rest = line;
        const std::string_view key = nextWord(rest);
        if (key == "btime") {
            out.bootTime = single(rest);
        } else if (key == "ctxt") {
            out.contextSwitches = single(rest);
        } else if (key == "processes") {
            out.forks = single(rest);
        } else if (key == "intr") {
            out.interrupts = single(rest);
        } else if (key == "procs_running") {
            out.running = single(rest);
        } else if (key == "procs_blocked") {
            out.blocked = single(rest);
        } else if (key == "softirq") {
            std::vector<uint64_t> counts;
            bool all = true;
            for (std::string_view w = nextWord(rest); !w.empty(); w = nextWord(rest)) {
                uint64_t v = 0;
                if (parseUint(w, v) != Parse::ok) all = false;
                counts.push_back(v);
            }
            if (all && counts.size() > 1) out.softirqs.assign(counts.begin() + 1, counts.end());
        }
    }
    return out;
}

}  // namespace hm::host
