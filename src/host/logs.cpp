#include "host/logs.h"

#include <deque>

#include "host/command.h"
#include "host/files.h"
#include "host/sources.h"
#include "host/text.h"

namespace hm::host {

std::vector<std::string> parseJournal(std::string_view output) {
    std::vector<std::string> lines;
    for (const auto line : outputLines(output)) {
        // journalctl's placeholder for an empty journal is not a log line.
        if (line != "-- No entries --") lines.emplace_back(line);
    }
    return lines;
}

std::optional<std::vector<std::string>> readSystemLogs(long long n, const Host& host) {
    if (const RunResult r =
            runCommand(host, "journalctl", {"-n", std::to_string(n), "--no-pager", "-o", "short"});
        noteRun("journalctl", r)) {
        return parseJournal(r.output);
    }
    // The log files can be large: they are streamed, keeping only the last n lines.
    LineReader syslog(host.path("/var/log/syslog"));
    std::optional<LineReader> messages;
    LineReader* reader = &syslog;
    if (!syslog.opened()) {
        messages.emplace(host.path("/var/log/messages"));
        if (!messages->opened()) return std::vector<std::string>{};
        reader = &*messages;
    }
    std::deque<std::string> last;
    bool any = false;
    std::string_view line;
    while (reader->next(line)) {
        any = true;
        if (n <= 0) continue;
        if (static_cast<long long>(last.size()) == n) last.pop_front();
        last.emplace_back(line);
    }
    if (!any) return std::nullopt;
    return std::vector<std::string>(last.begin(), last.end());
}

}  // namespace hm::host
