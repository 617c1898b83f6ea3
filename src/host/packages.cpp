#include "host/packages.h"

#include "host/command.h"
#include "host/text.h"

namespace hm::host {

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
    return static_cast<long long>(splitLines(t).size());
}

std::pair<long long, std::string> countPackages(const Host& host) {
    if (const auto dpkg = lookPath("dpkg", host.searchPath)) {
        const RunResult r = runProgram(*dpkg, "dpkg", {"-l"}, host.toolLimit);
        if (r.ok) return {countDpkgInstalled(r.output), "dpkg (apt)"};
    }
    if (const auto rpm = lookPath("rpm", host.searchPath)) {
        const RunResult r = runProgram(*rpm, "rpm", {"-qa"}, host.toolLimit);
        if (r.ok) return {countListedLines(r.output), "rpm (yum/dnf)"};
    }
    if (const auto pacman = lookPath("pacman", host.searchPath)) {
        const RunResult r = runProgram(*pacman, "pacman", {"-Q"}, host.toolLimit);
        if (r.ok) return {countListedLines(r.output), "pacman"};
    }
    return {0, "unknown"};
}

}  // namespace hm::host
