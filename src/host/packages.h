#pragma once
// Installed packages, from the first package manager that answers.

#include <string>
#include <string_view>
#include <utility>

#include "host/host.h"

namespace hm::host {

// The count and the manager's label: dpkg, then rpm, then pacman; 0 and
// "unknown" when none answers.
std::pair<long long, std::string> countPackages(const Host& host);

// The "ii " lines of "dpkg -l".
long long countDpkgInstalled(std::string_view dpkgList);
// The lines of a listing with one package per line; 0 for an empty one.
long long countListedLines(std::string_view listing);

}  // namespace hm::host
