#pragma once
// The only way the service starts a program: a search along the host's
// PATH, then posix_spawn with an argument vector (no shell), standard input
// from the null device, standard error discarded, no descriptor of the
// service inherited, standard output captured whole. A time limit kills the
// program's whole process group; every child is reaped on every path.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"

namespace hm::host {

struct RunResult {
    std::string output;
    bool ok = false;
};

// The full path of the first runnable program called name on searchPath;
// nullopt when none, or when the first match lies in a relative directory.
std::optional<std::string> lookPath(const std::string& name, const std::string& searchPath);

bool findExecutable(const Host& host, const std::string& name);

RunResult runCommand(const Host& host, const std::string& name,
                     const std::vector<std::string>& args,
                     std::optional<std::chrono::milliseconds> limit = std::nullopt);

}  // namespace hm::host
