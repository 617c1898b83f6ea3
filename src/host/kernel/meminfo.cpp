#include "host/kernel/meminfo.h"

#include "host/files.h"
#include "host/text.h"

namespace hm::host {

std::vector<MeminfoField> parseMeminfo(std::string_view text) {
    std::vector<MeminfoField> out;
    TextLines lines(text);
    std::string_view line;
    while (lines.next(line)) {
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view rest = line.substr(colon + 1);
        rest = rest.substr(0, rest.find(':'));
        const auto w = words(rest);
        if (w.empty()) continue;
        MeminfoField f;
        if (parseUint(w[0], f.value) != Parse::ok) continue;
        f.key = trim(line.substr(0, colon));
        f.kB = w.size() > 1 && w[1] == "kB";
        out.push_back(f);
    }
    return out;
}

}  // namespace hm::host
