#pragma once
// /proc/meminfo: "Key:   value kB" lines.

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace hm::host {

struct MeminfoField {
    std::string_view key;  // trimmed text before the first ':'
    uint64_t value = 0;    // the number as written (kibibytes when kB)
    bool kB = false;       // the unit word is "kB" (the HugePages counts have none)
};

// The fields in file order, without lines that have no ':' or whose first
// word after it is not an unsigned decimal. Keys point into text. With
// keys given, only those fields (a reader that needs five of sixty lines
// does not pay for the rest).
std::vector<MeminfoField> parseMeminfo(std::string_view text,
                                       std::initializer_list<std::string_view> keys = {});

}  // namespace hm::host
