#pragma once

#include <string>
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

DockerStats readDockerStats(const Host& host = Host::real());

}  // namespace hm::host
