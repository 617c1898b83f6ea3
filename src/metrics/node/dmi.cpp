// The machine's firmware identity from /sys/class/dmi/id (BIOS, board,
// chassis and product), one info series whose labels are the fields the
// firmware provides. Serial numbers are root's alone: without them the
// series goes on without those labels.

#include <cerrno>

#include "host/files.h"
#include "metrics/node/collectors.h"

namespace hm::metrics {

bool collectDmi(ScrapeFiles& files, Families& out) {
    const std::string dir = files.host.path("/sys/class/dmi/id");
    // The files, in the order of their labels; each label is its file's
    // name but sys_vendor's.
    static constexpr const char* kFields[] = {
        "bios_date",       "bios_release",      "bios_vendor",     "bios_version",
        "board_asset_tag", "board_name",        "board_serial",    "board_vendor",
        "board_version",   "chassis_asset_tag", "chassis_serial",  "chassis_vendor",
        "chassis_version", "product_family",    "product_name",    "product_serial",
        "product_sku",     "product_uuid",      "product_version", "sys_vendor"};
    if (!host::listDirectory(dir)) return false;  // no DMI on this platform
    Labels labels;
    std::string names;
    for (const std::string_view file : kFields) {
        const std::string label(file == "sys_vendor" ? "system_vendor" : file);
        const auto value = host::readAttribute(dir + "/" + std::string(file));
        if (!value) {
            if (errno == ENOENT || errno == EACCES || errno == EPERM) continue;
            return false;
        }
        labels.push_back({label, *value});
        names += names.empty() ? "" : ", ";
        names += label;
    }
    out.gauge("node_dmi_info",
              "A metric with a constant '1' value labeled by " + names + " if provided by DMI.", 1,
              std::move(labels));
    return true;
}

}  // namespace hm::metrics
