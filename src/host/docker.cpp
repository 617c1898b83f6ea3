#include "host/docker.h"

#include <chrono>

#include "host/command.h"
#include "host/sources.h"
#include "host/text.h"

namespace hm::host {
namespace {

// The docker CLI is a Go program: by default its runtime starts a scheduler
// per processor and collects garbage in parallel, which costs a short
// query about a fifth more CPU than one processor does (about 45 ms
// instead of 36 ms per run on a 2-core host; more on larger hosts). A
// GOMAXPROCS the service itself was given is passed on unchanged. Built on
// first use: a namespace-scope vector would run its constructor at start and
// bring this file's code pages into an idle service's memory.
const std::vector<std::string>& dockerEnv() {
    static const std::vector<std::string> env{"GOMAXPROCS=1"};
    return env;
}

// Each list query gets a fresh 3 s limit, so one slow query does not
// shorten the next.
std::vector<std::string> listNames(std::string_view source, const std::string& docker,
                                   const std::vector<std::string>& args, bool skipUntagged) {
    const RunResult r = runProgram(docker, "docker", args, std::chrono::seconds(3), dockerEnv());
    if (!noteRun(source, r)) return {};
    return parseNameList(r.output, skipUntagged);
}

}  // namespace

std::vector<std::string> parseNameList(std::string_view output, bool skipUntagged) {
    std::vector<std::string> names;
    for (auto line : outputLines(output)) {
        line = trim(line);
        if (line.empty()) continue;
        if (skipUntagged && line == "<none>:<none>") continue;
        names.emplace_back(line);
    }
    return names;
}

DockerStats readDockerStats(const Host& host) {
    DockerStats s;
    const auto docker = lookPath("docker", host.searchPath);
    if (!docker) return s;
    s.Available = true;
    const RunResult version =
        runProgram(*docker, "docker", {"--version"}, host.toolLimit, dockerEnv());
    if (noteRun("docker-version", version)) s.Version = std::string(trim(version.output));
    s.RunningNames = listNames("docker-ps", *docker, {"ps", "--format", "{{.Names}}"}, false);
    s.Running = static_cast<long long>(s.RunningNames.size());
    s.StoppedNames =
        listNames("docker-ps-exited", *docker,
                  {"ps", "-a", "--filter", "status=exited", "--format", "{{.Names}}"}, false);
    s.Stopped = static_cast<long long>(s.StoppedNames.size());
    s.ImageNames = listNames("docker-images", *docker,
                             {"images", "--format", "{{.Repository}}:{{.Tag}}"}, true);
    s.ImageCount = static_cast<long long>(s.ImageNames.size());
    return s;
}

}  // namespace hm::host
