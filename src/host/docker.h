#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace hm::host {

struct DockerStats {
    bool Available = false;
    std::string Version;
    long long Running = 0;
    long long Stopped = 0;
    long long ImageCount = 0;
    std::vector<std::string> RunningNames;
    std::vector<std::string> StoppedNames;
    std::vector<std::string> ImageNames;
};

DockerStats readDockerStats(const Host& host);

// The non-empty trimmed lines of a list query; "<none>:<none>" dropped when asked.
std::vector<std::string> parseNameList(std::string_view output, bool skipUntagged);

}  // namespace hm::host
