#include "host/packages.h"

#include "host/command.h"
#include "host/sources.h"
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
    // A manager that is absent or fails hands over to the next.
    if (const RunResult r = runCommand(host, "dpkg", {"-l"}); noteRun("dpkg", r)) {
        return {countDpkgInstalled(r.output), "dpkg (apt)"};
    }
    if (const RunResult r = runCommand(host, "rpm", {"-qa"}); noteRun("rpm", r)) {
        return {countListedLines(r.output), "rpm (yum/dnf)"};
    }
    if (const RunResult r = runCommand(host, "pacman", {"-Q"}); noteRun("pacman", r)) {
        return {countListedLines(r.output), "pacman"};
    }
    return {0, "unknown"};
}

}  // namespace hm::host
