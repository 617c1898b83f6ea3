#pragma once
// /proc/cpuinfo: "key : value" lines, one block per processor.

#include <string>
#include <string_view>

namespace hm::host {

// The processor model: the value of the first "model name" line; "" when none.
std::string parseCpuModel(std::string_view text);

}  // namespace hm::host
