// Software RAID arrays from /proc/mdstat: each array's state (active,
// inactive, recovering, resyncing, checking), its disks (required, active,
// failed, spare) and its blocks (total, and synced while it rebuilds).
//
//   md1 : active raid5 sdf1[4] sde1[2] sdd1[1] sdc1[0](F)
//         5860270080 blocks super 1.2 level 5, 512k chunk, algorithm 2 [4/3] [_UUU]
//         [==>......]  recovery = 12.6% (246592000/1953423360) finish=160.5min speed=177312K/sec
//         bitmap: 0/15 pages [0KB], 65536KB chunk

#include <re2/re2.h>

#include "host/files.h"
#include "host/text.h"
#include "metrics/node/collectors.h"

namespace hm::metrics {

namespace {

struct Array {
    std::string name, state;
    int64_t required = 0, active = 0, failed = 0, spare = 0;
    int64_t blocks = 0, synced = 0;
};

size_t count(std::string_view s, std::string_view what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string_view::npos;
         at = s.find(what, at + what.size()))
        n++;
    return n;
}

// The arrays of the file; nullopt when a device's lines do not read.
std::optional<std::vector<Array>> parseMdstat(std::string_view text) {
    // The status line's last "[required/active] [U_...]"; the synced
    // blocks of a rebuild line, "(done/total)".
    static const re2::RE2 status(R"((\d+) blocks .*\[(\d+)/(\d+)\] \[([U_]+)\])");
    static const re2::RE2 rebuilt(R"(\((\d+)/\d+\))");
    // Split at every newline, the last (empty) piece kept: an array's
    // lines must be followed by at least one more, as the exporter has it.
    std::vector<std::string_view> lines;
    for (size_t start = 0;;) {
        const size_t nl = text.find('\n', start);
        lines.push_back(
            text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    std::vector<Array> arrays;
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string_view line = lines[i];
        if (host::trim(line).empty() || line[0] == ' ' || line.starts_with("Personalities") ||
            line.starts_with("unused")) {
            continue;
        }
        const auto fields = host::words(line);
        if (fields.size() < 3 || lines.size() <= i + 3) return std::nullopt;
        Array a;
        a.name = fields[0];
        a.state = fields[2];
        a.failed = static_cast<int64_t>(count(line, "(F)"));
        a.spare = static_cast<int64_t>(count(line, "(S)"));
        const auto statusFields = host::words(lines[i + 1]);
        if (statusFields.empty() || !host::parseInt(statusFields[0], a.blocks)) return std::nullopt;
        if (line.find("raid0") != std::string_view::npos ||
            line.find("linear") != std::string_view::npos) {
            // Striped and concatenated arrays list only their disks in [].
            a.required = a.active = static_cast<int64_t>(count(line, "["));
        } else if (line.find("inactive") == std::string_view::npos) {
            std::string required, active;
            if (!re2::RE2::PartialMatch(lines[i + 1], status, nullptr, &required, &active) ||
                !host::parseInt(required, a.required) || !host::parseInt(active, a.active)) {
                return std::nullopt;
            }
        }
        const std::string_view sync =
            lines[i + 2].find("bitmap") != std::string_view::npos ? lines[i + 3] : lines[i + 2];
        a.synced = a.blocks;
        const bool recovering = sync.find("recovery") != std::string_view::npos;
        const bool resyncing = sync.find("resync") != std::string_view::npos;
        const bool checking = sync.find("check") != std::string_view::npos;
        if (recovering || resyncing || checking) {
            a.state = recovering ? "recovering" : checking ? "checking" : "resyncing";
            if (sync.find("PENDING") != std::string_view::npos ||
                sync.find("DELAYED") != std::string_view::npos) {
                a.synced = 0;
            } else {
                std::string done;
                if (!re2::RE2::PartialMatch(sync, rebuilt, &done) ||
                    !host::parseInt(done, a.synced)) {
                    return std::nullopt;
                }
            }
        }
        arrays.push_back(std::move(a));
    }
    return arrays;
}

}  // namespace

bool collectMdadm(ScrapeFiles& files, Families& out) {
    // No md driver loaded: no file, and nothing the exporter calls data.
    const auto text = host::readFile(files.host.path("/proc/mdstat"));
    if (!text) return false;
    const auto arrays = parseMdstat(*text);
    if (!arrays) return false;
    for (const auto& a : *arrays) {
        const std::string& d = a.name;
        out.gauge("node_md_disks_required", "Total number of disks of device.",
                  static_cast<double>(a.required), {{"device", d}});
        for (const auto& [state, n] :
             {std::pair{"active", a.active}, {"failed", a.failed}, {"spare", a.spare}}) {
            out.gauge("node_md_disks", "Number of active/failed/spare disks of device.",
                      static_cast<double>(n), {{"device", d}, {"state", state}});
        }
        for (const auto& [label, state] : {std::pair{"active", "active"},
                                           {"inactive", "inactive"},
                                           {"recovering", "recovering"},
                                           {"resync", "resyncing"},
                                           {"check", "checking"}}) {
            out.gauge("node_md_state", "Indicates the state of md-device.",
                      a.state == state ? 1 : 0, {{"device", d}, {"state", label}});
        }
        out.gauge("node_md_blocks", "Total number of blocks on device.",
                  static_cast<double>(a.blocks), {{"device", d}});
        out.gauge("node_md_blocks_synced", "Number of blocks synced on device.",
                  static_cast<double>(a.synced), {{"device", d}});
    }
    return true;
}

}  // namespace hm::metrics
