/*
 * Parses mount-table text, one mount per line (device, mount point, type, options), and undoes the
 * kernel's octal escapes in the mount point.
 */
#include "host/kernel/mounts.h"

#include "host/files.h"
#include "host/text.h"

namespace hm::host {

std::string decodeMountPath(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); i++) {
        // An escape needs a backslash and three more characters. Only these four codes are
        // decoded; any other backslash is copied as it stands: "/mnt/a\040b" becomes "/mnt/a b".
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view code = field.substr(i + 1, 3);
            char c = 0;
            if (code == "040")
                c = ' ';
            else if (code == "011")
                c = '\t';
            else if (code == "012")
                c = '\n';
            else if (code == "134")
                c = '\\';
            if (c != 0) {
                out += c;
                // Skips the three digits; the loop's increment then moves past them.
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

std::vector<MountEntry> parseMounts(std::string_view text) {
    std::vector<MountEntry> out;
    TextLines lines(text);
    std::string_view line;
    while (lines.next(line)) {
        const auto w = words(line);
        if (w.size() < 3) continue;
        // Lines with fewer than three words are dropped, and missing options become "". Only the
        // mount point is decoded: device, type and options are kept as read.
        out.push_back({w[0], decodeMountPath(w[1]), w[2], w.size() > 3 ? w[3] : ""});
    }
    return out;
}

}  // namespace hm::host
