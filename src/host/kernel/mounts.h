#pragma once
// /proc/mounts: device, mount point, filesystem type, options.

#include <string>
#include <string_view>
#include <vector>

namespace hm::host {

struct MountEntry {
    std::string_view device;
    std::string mountPoint;  // the kernel's octal escapes undone
    std::string_view type;
    std::string_view options;  // empty when the line has only three words
};

// The lines with at least three words, in file order.
std::vector<MountEntry> parseMounts(std::string_view text);

// Undoes the kernel's octal escapes of a mount point (\040 blank, \011 tab,
// \012 line feed, \134 backslash).
std::string decodeMountPath(std::string_view field);

}  // namespace hm::host
