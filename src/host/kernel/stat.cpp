#include "host/kernel/stat.h"

#include "host/files.h"
#include "host/text.h"

namespace hm::host {
namespace {

std::optional<Ticks> firstLineTicks(std::string_view line) {
    const auto w = words(line);
    if (w.size() < 5) return std::nullopt;
    Ticks t;
    for (size_t i = 1; i < w.size(); i++) {
        uint64_t v;
        if (parseUint(w[i], v) != Parse::ok) return std::nullopt;
        t.total += v;
        if (i == 4) t.idle = v;
    }
    return t;
}

std::optional<Ticks> coreTicks(const std::vector<std::string_view>& w) {
    if (w.size() < 5) return std::nullopt;
    Ticks t;
    size_t parsed = 0;
    for (size_t i = 1; i < w.size(); i++) {
        uint64_t v;
        if (parseUint(w[i], v) != Parse::ok) break;
        t.total += v;
        if (i == 4) t.idle = v;
        parsed++;
    }
    if (parsed < 5) return std::nullopt;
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
        if (first) {
            out.hasFirstLine = true;
            out.total = firstLineTicks(line);
            first = false;
        }
        if (line.starts_with("cpu") && !line.starts_with("cpu ")) {
            const auto w = words(line);
            if (auto t = coreTicks(w)) out.perCore.push_back(*t);
            CpuTimes c{w[0], {}};
            bool all = w.size() > 1;
            for (size_t i = 1; i < w.size() && all; i++) {
                uint64_t v;
                all = parseUint(w[i], v) == Parse::ok;
                c.ticks.push_back(v);
            }
            if (all && w[0].size() > 3) out.cpus.push_back(std::move(c));
            continue;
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
        }
    }
    return out;
}

}  // namespace hm::host
