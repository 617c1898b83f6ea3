/*
 * Parses /proc/meminfo text into key, number and unit records in file order, keeping only the
 * listed keys when some are given. Keys are views into the caller's text.
 */
#include "host/kernel/meminfo.h"

#include <algorithm>

#include "host/files.h"
#include "host/text.h"

namespace hm::host {

std::vector<MeminfoField> parseMeminfo(std::string_view text,
                                       std::initializer_list<std::string_view> keys) {
    std::vector<MeminfoField> out;
    out.reserve(64);  // the kernel writes about sixty fields
    TextLines lines(text);
    std::string_view line;
    while (lines.next(line)) {
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view key = trim(line.substr(0, colon));
        // An empty key list keeps every field; otherwise each line's key is searched for in the
        // list.
        if (keys.size() != 0 && std::find(keys.begin(), keys.end(), key) == keys.end()) continue;
        std::string_view rest = line.substr(colon + 1);
        // Number and unit are taken only from the text before any second ':'.
        rest = rest.substr(0, rest.find(':'));
        const std::string_view number = nextWord(rest);
        if (number.empty()) continue;
        MeminfoField f;
        // Any parse result other than ok drops the line.
        if (parseUint(number, f.value) != Parse::ok) continue;
        f.key = key;
        // "MemTotal:  16384 kB" gives 16384 with kB set; "HugePages_Total:  0" gives 0 without it.
        f.kB = nextWord(rest) == "kB";
        out.push_back(f);
    }
    return out;
}

}  // namespace hm::host
