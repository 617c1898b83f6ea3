#pragma once
// The only way the service starts a program: a search along the host's
// PATH, then posix_spawn with an argument vector (no shell), standard input
// from the null device, standard error discarded, no descriptor of the
// service inherited, every signal at its default action and none blocked,
// standard output captured whole. Every run has a time limit; at the limit
// the program and its whole process group are killed. Every child is reaped
// on every path, and every live child is known, so that the service can end
// them all before it ends itself.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"

namespace hm::host {

// How a run ended.
enum class RunOutcome {
    ok,           // exited by itself with status 0, within its limit
    absent,       // no such program on the search path
    budgetSpent,  // not started: the collection's ToolBudget was spent
    notStarted,   // could not be started (detail: the errno)
    timedOut,     // still running (or holding its output open) at its limit
    stopped,      // the service was ending its tools
    exited,       // exited with a non-zero status (detail: the status)
    signalled,    // ended by a signal it did not catch (detail: the signal)
};

struct RunResult {
    std::string output;
    bool ok = false;  // started, exited by itself with status 0, within its limit
    pid_t pid = -1;   // the child's process id, once it was started
    RunOutcome outcome = RunOutcome::notStarted;
    int detail = 0;
};

// The full path of the first runnable program called name on searchPath;
// nullopt when none, or when the first match lies in a relative directory.
std::optional<std::string> lookPath(const std::string& name, const std::string& searchPath);

bool findExecutable(const Host& host, const std::string& name);

// Runs program (a path found by lookPath) with argv[0] set to name, in the
// service's environment plus each NAME=VALUE of extraEnv whose NAME the
// service's environment does not set itself. Within limit, and within the
// thread's ToolBudget when one is in scope.
RunResult runProgram(const std::string& program, const std::string& name,
                     const std::vector<std::string>& args,
                     std::chrono::milliseconds limit = kToolLimit,
                     const std::vector<std::string>& extraEnv = {});

// Searches name on the host's PATH and runs it within limit (the host's
// tool limit when none is given); a failed run when absent.
RunResult runCommand(const Host& host, const std::string& name,
                     const std::vector<std::string>& args,
                     std::optional<std::chrono::milliseconds> limit = std::nullopt);

// Whether killAllChildren has run: the service is on its way out, and
// what its tools answered since may be cut short.
bool toolsEnded();

// Kills every child still running, with its process group, waits (a
// second at most) until each has ended, and refuses every later start.
// Called once, on the way out of the process; safe to call from any thread
// (not from a signal handler).
void killAllChildren();

}  // namespace hm::host
