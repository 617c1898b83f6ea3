// Each network interface's properties from its sysfs directory
// (/sys/class/net/IFACE): whether it is up, its carrier and carrier
// changes, MTU, speed, flags, indexes and the text properties of the info
// series, as the node exporter names them. An attribute the device does
// not have (the kernel answers EINVAL or EOPNOTSUPP, or there is no file)
// adds no series.
//
// On the running machine most of those files show fields of the device
// that one rtnetlink dump gives for every interface at once: they are taken
// from the dump (shared with netdev), and only the rest (flags, speed,
// duplex, dormant, dev_id and the assign types) read from sysfs. Reading
// each file costs three system calls, and a device has twenty-two.

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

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

// The value of a numeric file as the dump has it: false when the dump does
// not say (the file is read), true with nullopt where sysfs shows nothing.
bool fromDump(const host::LinkStats& l, std::string_view file, std::optional<int64_t>& value) {
    static constexpr std::pair<std::string_view, uint32_t host::LinkStats::*> kPlain[] = {
        {"iflink", &host::LinkStats::iflink},
        {"link_mode", &host::LinkStats::linkMode},
        {"mtu", &host::LinkStats::mtu},
        {"netdev_group", &host::LinkStats::netdevGroup},
        {"tx_queue_len", &host::LinkStats::txQueueLength},
    };
    for (const auto& [name, field] : kPlain) {
        if (file == name) {
            value = l.*field;
            return true;
        }
    }
    if (file == "ifindex") {
        value = l.ifindex;
    } else if (file == "type") {
        value = l.type;
    } else if (file == "carrier") {
        if (l.carrier) value = *l.carrier;
    } else {
        const std::optional<uint32_t>* counted = file == "carrier_changes"      ? &l.carrierChanges
                                                 : file == "carrier_up_count"   ? &l.carrierUpCount
                                                 : file == "carrier_down_count" ? &l.carrierDownCount
                                                                                : nullptr;
        if (counted == nullptr || !*counted) return false;
        value = **counted;
    }
    return true;
}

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
    // The dump speaks of this process's network namespace: taken only where
    // sysfs is the running machine's and lists the same devices (sysfs shows
    // the namespace it was mounted in, which may be another).
    const std::vector<host::LinkStats>* dump =
        files.host.netlink && root == "/sys/class/net" ? files.linkDump() : nullptr;
    if (dump != nullptr) {
        size_t devices = 0;
        for (const auto& e : *entries) {
            if (e.isRegular) continue;
            devices++;
            if (std::none_of(dump->begin(), dump->end(),
                             [&](const host::LinkStats& l) { return l.name == e.name; })) {
                dump = nullptr;
                break;
            }
        }
        if (dump != nullptr && devices != dump->size()) dump = nullptr;
    }
    for (const auto& e : *entries) {
        // Devices are links to their directories; bonding_masters and the
        // like are plain files.
        if (e.isRegular || settings.netclassIgnored.matches(e.name)) continue;
        const host::UniqueFd dirFd(
            ::open((root + "/" + e.name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dirFd.get() < 0) return false;
        const int dir = dirFd.get();
        // A device the dump does not list (gone or come meanwhile, or of
        // another namespace) is read from its files alone.
        const host::LinkStats* link = nullptr;
        if (dump != nullptr) {
            for (const auto& l : *dump) {
                if (l.name == e.name) link = &l;
            }
        }
        std::string address, broadcast, duplex, operstate, ifalias;
        std::optional<std::string> v;
        if (link != nullptr) {
            address = link->address;
            broadcast = link->broadcast;
            operstate = link->operstate;
            ifalias = link->ifalias;
        }
        for (auto [file, field] : {std::pair{"address", &address},
                                   {"broadcast", &broadcast},
                                   {"duplex", &duplex},
                                   {"operstate", &operstate},
                                   {"ifalias", &ifalias}}) {
            if (link != nullptr && field != &duplex) continue;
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
            std::optional<int64_t> n;
            if (link == nullptr || !fromDump(*link, f.file, n)) {
                if (!attribute(dir, f.file, v)) return false;
                if (!v) continue;
                n = parseGoInt(*v);
                if (!n) return false;
            }
            if (!n) continue;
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
