/*
 * Splits KEY=value text into ordered pairs and looks keys up among them by a linear search.
 */
#include "host/kernel/os_release.h"

#include "host/files.h"

namespace hm::host {

std::vector<std::pair<std::string, std::string>> parseOSRelease(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> out;
    TextLines lines(text);
    std::string_view line;
    while (lines.next(line)) {
        const size_t eq = line.find('=');
        // Lines without '=' or with an empty key are skipped; a value may itself contain '='.
        if (eq == std::string_view::npos || eq == 0) continue;
        std::string_view v = line.substr(eq + 1);
        while (!v.empty() && v.front() == '"') v.remove_prefix(1);
        while (!v.empty() && v.back() == '"') v.remove_suffix(1);
        out.emplace_back(std::string(line.substr(0, eq)), std::string(v));
    }
    return out;
}

bool osReleaseValue(const std::vector<std::pair<std::string, std::string>>& fields,
                    std::string_view key, std::string& value) {
    // The first match wins, so a repeated key keeps its first value; value is untouched when
    // nothing matches.
    for (const auto& [k, v] : fields) {
        if (k == key) {
            value = v;
            return true;
        }
    }
    return false;
}

}  // namespace hm::host
