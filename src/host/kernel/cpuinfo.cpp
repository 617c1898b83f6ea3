#include "host/kernel/cpuinfo.h"

#include "host/files.h"

namespace hm::host {

std::string parseCpuModel(std::string_view text) {
    return firstMatch(text, "model name");
}

}  // namespace hm::host
