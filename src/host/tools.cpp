// Collectors that learn their figures from installed programs.

#include <chrono>
#include <cmath>
#include <deque>

#include "host/command.h"
#include "host/files.h"
#include "host/memory.h"
#include "host/system.h"
#include "host/text.h"

namespace hm::host {

// Counts lines whose status pair is "ii", desired install and actually installed; dpkg -l's header
// lines and packages left with only config ("rc") do not match.
long long countDpkgInstalled(std::string_view output) {
    long long n = 0;
    for (auto line : splitLines(output)) {
        if (line.starts_with("ii ")) n++;
    }
    return n;
}

long long countListedLines(std::string_view output) {
    // An empty listing means no packages, as it does for dpkg.
    const std::string_view t = trim(output);
    if (t.empty()) return 0;
    // Trimming drops the final newline, so a three-package listing counts three, not four.
    return static_cast<long long>(splitLines(t).size());
}

std::pair<long long, std::string> countPackages(const Host& host) {
    // The managers are tried in order; one whose run fails falls through to the next, and 0 with
    // "unknown" is the result when none answers.
    if (findExecutable(host, "dpkg")) {
        const RunResult r = runCommand(host, "dpkg", {"-l"});
        if (r.ok) return {countDpkgInstalled(r.output), "dpkg (apt)"};
    }
    if (findExecutable(host, "rpm")) {
        const RunResult r = runCommand(host, "rpm", {"-qa"});
        if (r.ok) return {countListedLines(r.output), "rpm (yum/dnf)"};
    }
    if (findExecutable(host, "pacman")) {
        const RunResult r = runCommand(host, "pacman", {"-Q"});
        if (r.ok) return {countListedLines(r.output), "pacman"};
    }
    return {0, "unknown"};
}

std::vector<ProcessInfo> parseTopProcesses(std::string_view output, double totalGiB,
                                           long long ownPid) {
    std::vector<ProcessInfo> out;
    for (std::string_view line : splitLines(output)) {
        // Keeps at most five processes; the ps call below sorts them busiest first.
        if (out.size() == 5) break;
        line = trim(line);
        if (line.empty()) continue;
        const auto w = words(line);
        // ps aux has eleven columns, USER PID %CPU %MEM VSZ RSS TTY STAT START TIME COMMAND, and
        // the command's own arguments follow as extra words.
        if (w.size() < 11) continue;
        ProcessInfo p;
        int64_t pid;
        // An unreadable PID becomes 0, which never matches ownPid since that is only compared when
        // positive.
        p.PID = parseInt(w[1], pid) ? pid : 0;
        // The listing's own probe: freshly started, it often looks busiest.
        if (ownPid > 0 && p.PID == ownPid) continue;
        double c, m;
        if (!parseFloat(w[2], c)) c = 0;
        if (!parseFloat(w[3], m)) m = 0;
        std::string command;
        for (size_t i = 10; i < w.size(); i++) {
            if (i > 10) command += ' ';
            command.append(w[i]);
        }
        // Long commands are cut to 50 bytes plus "...", 53 in all.
        if (command.size() > 50) {
            command.resize(50);
            command += "...";
        }
        p.CPU = round(c, 1);
        p.Memory = round(m, 1);
        // A %MEM of 2.5 on a 16 GiB host gives 0.025 * 16 * 1024 = 409.6 MB.
        p.MemoryMB = round(((m / 100) * totalGiB) * 1024, 1);
        if (!std::isfinite(p.MemoryMB)) p.MemoryMB = 0;  // an absurd share overflows: no figure
        p.Name = std::string(w[10]);
        p.Command = std::move(command);
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<ProcessInfo> readTopProcesses(const Host& host) {
    const auto memory = readMemory(host);
    // Total memory in GiB; if it reads as 0, every MemoryMB is 0.
    const double gib = static_cast<double>(memory.value.TotalBytes) / 1024 / 1024 / 1024;
    const RunResult r =
        runCommand(host, "ps", {"aux", "--sort=-%cpu", "--no-headers"}, std::chrono::seconds(2));
    if (!r.ok) return {};
    // r.pid is the ps process itself, so it is dropped from the list.
    return parseTopProcesses(r.output, gib, r.pid);
}

std::vector<std::string> parseJournal(std::string_view output) {
    std::vector<std::string> lines;
    for (auto line : splitLines(trim(output))) {
        // journalctl's placeholder for an empty journal is not a log line.
        if (!line.empty() && line != "-- No entries --") lines.emplace_back(line);
    }
    return lines;
}

std::optional<std::vector<std::string>> readSystemLogs(long long n, const Host& host) {
    // journalctl is asked first; when it is missing or fails, /var/log/syslog and then
    // /var/log/messages are read instead.
    if (findExecutable(host, "journalctl")) {
        const RunResult r =
            runCommand(host, "journalctl", {"-n", std::to_string(n), "--no-pager", "-o", "short"});
        if (r.ok) return parseJournal(r.output);
    }
    LineReader syslog(host.path("/var/log/syslog"));
    std::optional<LineReader> messages;
    LineReader* reader = &syslog;
    if (!syslog.opened()) {
        messages.emplace(host.path("/var/log/messages"));
        // No openable log file gives an empty list, whereas an opened file with no lines gives
        // nullopt.
        if (!messages->opened()) return std::vector<std::string>{};
        reader = &*messages;
    }
    // Only the last n lines are kept while the file is read.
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

SystemStats readSystemStats(const Host& host) {
    SystemStats s;
    s.ProcessCount = countProcesses(host);
    std::tie(s.PackageCount, s.PackageManager) = countPackages(host);
    s.Temperature = readSystemTemperature(host);
    std::tie(s.DiskReadSpeed, s.DiskWriteSpeed) = readDiskSpeed(host);
    s.TopProcesses = readTopProcesses(host);
    // Ten newest log lines; the network speeds are not filled here.
    s.SystemLogs = readSystemLogs(10, host);
    return s;
}

}  // namespace hm::host
