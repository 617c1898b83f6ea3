/*
 * Records, per thread, which data sources a collection asked and whether each answered. A
 * thread_local pointer names the innermost SourceReport. Each constructor saves the previous
 * pointer and installs itself, and its destructor restores that pointer, so reports on one thread
 * must end in reverse order of creation. The static answered and failed calls route to that
 * report, or do nothing when none is in scope. noteRun turns a tool's RunResult into a reason
 * token, and readSourceText does the same for a kernel file.
 */
#include "host/sources.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include "host/command.h"
#include "host/files.h"

namespace hm::host {
namespace {
thread_local SourceReport* currentReport = nullptr;
}  // namespace

SourceReport::SourceReport() : outer_(currentReport) {
    currentReport = this;
}

SourceReport::~SourceReport() {
    currentReport = outer_;
}

std::string SourceReport::failedText() const {
    std::string out;
    for (const auto& s : sources_) {
        if (!s.failed()) continue;
        if (!out.empty()) out += ", ";
        out += s.source;
        out += '=';
        out += s.reason;
    }
    return out;
}

void SourceReport::note(std::string_view source, std::string_view reason) {
    for (auto& s : sources_) {
        if (s.source != source) continue;
        // A failed entry keeps its first reason, while an answered one is overwritten. So answered
        // then failed becomes failed, but failed then answered stays failed.
        if (!s.failed()) s.reason = reason;
        return;
    }
    sources_.push_back({std::string(source), std::string(reason)});
}

void SourceReport::answered(std::string_view source) {
    if (currentReport != nullptr) currentReport->note(source, "");
}

void SourceReport::failed(std::string_view source, std::string_view reason) {
    // An empty reason would read as answered, because failed() tests for a non-empty reason, so
    // "failed" is used instead.
    if (currentReport != nullptr) currentReport->note(source, reason.empty() ? "failed" : reason);
}

std::string errnoName(int error) {
    // For a value with no name, such as 9999, the result is "E9999".
    if (const char* name = ::strerrorname_np(error)) return name;
    return "E" + std::to_string(error);
}

namespace {
// Why a run failed, as a reason token; "" when it succeeded, and nullopt
// when the tool is not installed.
std::optional<std::string> runFailure(const RunResult& r) {
    switch (r.outcome) {
        case RunOutcome::ok:
            return std::string();
        case RunOutcome::absent:
            return std::nullopt;
        case RunOutcome::budgetSpent:
            return std::string("budget");
        case RunOutcome::notStarted:
            return "start-" + errnoName(r.detail);
        case RunOutcome::timedOut:
            return std::string("timeout");
        case RunOutcome::stopped:
            return std::string("stopping");
        case RunOutcome::exited:
            return "exit-" + std::to_string(r.detail);
        case RunOutcome::signalled:
            return "signal-" + std::to_string(r.detail);
    }
    // Reached only by an outcome value outside the cases listed.
    return std::string("failed");
}
}  // namespace

bool noteRun(std::string_view source, const RunResult& r) {
    if (const auto reason = runFailure(r)) {
        // An empty reason means the run succeeded, while nullopt, meaning the tool is absent,
        // notes nothing at all.
        if (reason->empty()) {
            SourceReport::answered(source);
        } else {
            SourceReport::failed(source, *reason);
        }
    }
    return r.ok;
}

std::string readSourceText(const Host& host, std::string_view absolute, std::string_view source) {
    auto text = readFile(host.path(absolute));
    if (!text) {
        SourceReport::failed(source, errnoName(errno));
        return {};
    }
    if (text->empty()) {
        SourceReport::failed(source, "empty");
        return {};
    }
    SourceReport::answered(source);
    return std::move(*text);
}

}  // namespace hm::host
