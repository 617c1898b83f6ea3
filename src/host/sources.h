#pragma once
// What one collection could not read, and why. A collector reads kernel
// files and runs tools; when one fails, its record still holds the exact
// fallback callers rely on (a 0, an empty list), so the failure is said
// beside the record instead: each source the collector asked is noted, in
// a SourceReport in scope on the collecting thread, as answered or failed
// with a short reason.
//
// A source is named by a lowercase token ("proc-stat", "docker-ps"); a
// reason is a token too: a tool's "timeout" (it hit its limit), "exit-N",
// "signal-N", "budget" (not started: the collection's time was spent),
// "stopping" (the service was ending its tools), "start-ERRNO" (it could
// not be started); a file's errno name ("ENOENT", "EACCES"), "empty", or
// "unparsed" (its text did not hold the value). A tool that is not
// installed is the host's normal state and is not a source at all.

#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace hm::host {

struct RunResult;

struct SourceState {
    std::string source;
    std::string reason;  // empty when the source answered
    bool failed() const { return !reason.empty(); }
};

// The sources noted on this thread while the report is in scope (the
// innermost one), each once, in the order first noted. A source noted as
// failed stays failed for the collection, whatever a later note says (one
// interface's `ip` failing is a missing address even if the next answers).
class SourceReport {
  public:
    SourceReport();
    ~SourceReport();
    SourceReport(const SourceReport&) = delete;
    SourceReport& operator=(const SourceReport&) = delete;

    const std::vector<SourceState>& sources() const { return sources_; }
    // "name=reason, name=reason" of the failed ones, in order; "" when none.
    std::string failedText() const;

    // No-ops when no report is in scope on this thread.
    static void answered(std::string_view source);
    static void failed(std::string_view source, std::string_view reason);

  private:
    void note(std::string_view source, std::string_view reason);
    std::vector<SourceState> sources_;
    SourceReport* outer_;
};

// Notes a run of a tool as the source named: answered, failed (why, as a
// reason token), or nothing when the tool is not installed (not a failure
// of the host). Returns whether the run succeeded.
bool noteRun(std::string_view source, const RunResult& r);

// The name of an errno value ("EACCES"); "E" and the number when it has none.
std::string errnoName(int error);

// Reads a kernel file the host should have (absolute host path) and notes
// it as the source named: its errno name when it cannot be read, "empty"
// when it holds nothing. The text, "" on any failure.
std::string readSourceText(const Host& host, std::string_view absolute, std::string_view source);

}  // namespace hm::host
