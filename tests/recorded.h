#pragma once
// The recorded answers of the golden and broken-source tests (the service
// on a fixture host): their form, and comparing with or rewriting them.
// Linked into the test binary only (it reports through GoogleTest).

#include <filesystem>
#include <string>

#include "support.h"

namespace hm::test {

// An answer as the recorded files hold it: status and type, the X-Degraded
// field when there is one, then the body with the figures that differ on
// every run by nature (the clock, the time spent) fixed.
std::string recordedForm(const HttpResponse& r);
// Expects got to equal the recorded file; with HOSTMON_UPDATE_GOLDEN set
// (scripts/update-golden.sh), writes it there instead, for review.
void expectRecorded(const std::filesystem::path& file, const std::string& got);

}  // namespace hm::test
