#pragma once
// /etc/os-release: KEY=value lines.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hm::host {

// Every KEY=value line in file order; double quotes around the value are
// removed (all of them at either end).
std::vector<std::pair<std::string, std::string>> parseOSRelease(std::string_view text);

// Sets value to that of the first line of key; false when there is none.
bool osReleaseValue(const std::vector<std::pair<std::string, std::string>>& fields,
                    std::string_view key, std::string& value);

}  // namespace hm::host
