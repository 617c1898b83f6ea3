// Each network interface's properties from its sysfs directory
// (/sys/class/net/IFACE): whether it is up, its carrier and carrier
// changes, MTU, speed, flags, indexes and the text properties of the info
// series, as the node exporter names them. An attribute the device does
// not have (the kernel answers EINVAL or EOPNOTSUPP, or there is no file)
// adds no series.

#include <fcntl.h>

#include <cerrno>

#include "host/files.h"
#include "host/unique_fd.h"
#include "metrics/node/collectors.h"
#include "metrics/text_format.h"

namespace hm::metrics {

namespace {

// The numeric attributes, by file name, and the series each feeds.
struct Numeric {
    const char* file;
    const char* series;
    bool counter;
};
constexpr Numeric kNumeric[] = {
    {"addr_assign_type", "address_assign_type", false},
    {"carrier", "carrier", false},
    {"carrier_changes", "carrier_changes_total", true},
    {"carrier_up_count", "carrier_up_changes_total", true},
    {"carrier_down_count", "carrier_down_changes_total", true},
    {"dev_id", "device_id", false},
    {"dormant", "dormant", false},
    {"flags", "flags", false},
    {"ifindex", "iface_id", false},
    {"iflink", "iface_link", false},
    {"link_mode", "iface_link_mode", false},
    {"mtu", "mtu_bytes", false},
    {"name_assign_type", "name_assign_type", false},
    {"netdev_group", "net_dev_group", false},
    {"speed", "speed_bytes", false},
    {"tx_queue_len", "transmit_queue_length", false},
    {"type", "protocol_type", false},
};

// An attribute's text; nullopt when the device has no such value. False
// when it could not be read for another reason (the scrape fails).
bool attribute(int dir, const char* name, std::optional<std::string>& value) {
    value = host::readAttributeAt(dir, name);
    if (value) return true;
    return errno == ENOENT || errno == EACCES || errno == EINVAL || errno == EOPNOTSUPP ||
           errno == EISDIR;
}

}  // namespace

bool collectNetclass(ScrapeFiles& files, Families& out) {
    const auto& settings = files.settings;
    const std::string root = files.host.path("/sys/class/net");
    const auto entries = host::listDirectory(root);
    if (!entries) return false;
    for (const auto& e : *entries) {
        // Devices are links to their directories; bonding_masters and the
        // like are plain files.
        if (e.isRegular || settings.netclassIgnored.matches(e.name)) continue;
        const host::UniqueFd dirFd(
            ::open((root + "/" + e.name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dirFd.get() < 0) return false;
        const int dir = dirFd.get();
        std::string address, broadcast, duplex, operstate, ifalias;
        std::optional<std::string> v;
        for (auto [file, field] : {std::pair{"address", &address},
                                   {"broadcast", &broadcast},
                                   {"duplex", &duplex},
                                   {"operstate", &operstate},
                                   {"ifalias", &ifalias}}) {
            if (!attribute(dir, file, v)) return false;
            if (v) *field = std::move(*v);
        }
        out.gauge("node_network_up", "Value is 1 if operstate is 'up', 0 otherwise.",
                  operstate == "up" ? 1 : 0, {{"device", e.name}});
        out.gauge("node_network_info",
                  "Non-numeric data from /sys/class/net/<iface>, value is always 1.", 1,
                  {{"address", address},
                   {"broadcast", broadcast},
                   {"device", e.name},
                   {"duplex", duplex},
                   {"ifalias", ifalias},
                   {"operstate", operstate}});
        for (const Numeric& f : kNumeric) {
            if (!attribute(dir, f.file, v)) return false;
            if (!v) continue;
            const auto n = parseGoInt(*v);
            if (!n) return false;
            double value = static_cast<double>(*n);
            if (f.series == std::string_view("speed_bytes")) {
                // Megabits per second; -1 where the driver does not know.
                if (*n < 0 && settings.netclassIgnoreInvalidSpeed) continue;
                // In floating point: an absurd speed from a driver must not overflow.
                value = static_cast<double>(*n) * 125000.0;
            }
            const std::string name = std::string("node_network_") + f.series;
            const std::string help = std::string("Network device property: ") + f.series;
            if (f.counter) {
                out.counter(name, help, value, {{"device", e.name}});
            } else {
                out.gauge(name, help, value, {{"device", e.name}});
            }
        }
    }
    return true;
}

}  // namespace hm::metrics
