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
// duplex, dormant, dev_id and the assign types) read from sysfs. A device
// has twenty-two files; those read are read together, their descriptors
// closed in one call (about two system calls a file instead of three).

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/files.h"
#include "host/unique_fd.h"
#include "metrics/node/collectors.h"
#include "metrics/text_format.h"

namespace hm::metrics {

namespace {

using Link = host::LinkStats;
// A numeric file's value as the dump has it: false when the dump does not
// say (the file is read), true with value unset where sysfs shows nothing.
using FromDump = bool (*)(const Link&, std::optional<int64_t>& value);

template <uint32_t Link::*Field>
bool plain(const Link& l, std::optional<int64_t>& value) {
    value = l.*Field;
    return true;
}

template <std::optional<uint32_t> Link::*Field>
bool counted(const Link& l, std::optional<int64_t>& value) {
    if (!(l.*Field)) return false;
    value = *(l.*Field);
    return true;
}

// The numeric attributes, by file name, the series each feeds, and where
// the dump carries the same field, how to read it there.
struct Numeric {
    const char* file;
    const char* series;
    bool counter;
    FromDump fromDump = nullptr;
};
constexpr Numeric kNumeric[] = {
    {"addr_assign_type", "address_assign_type", false},
    {"carrier", "carrier", false,
     [](const Link& l, std::optional<int64_t>& v) {
         if (l.carrier) v = *l.carrier;
         return true;
     }},
    {"carrier_changes", "carrier_changes_total", true, counted<&Link::carrierChanges>},
    {"carrier_up_count", "carrier_up_changes_total", true, counted<&Link::carrierUpCount>},
    {"carrier_down_count", "carrier_down_changes_total", true, counted<&Link::carrierDownCount>},
    {"dev_id", "device_id", false},
    {"dormant", "dormant", false},
    {"flags", "flags", false},
    {"ifindex", "iface_id", false,
     [](const Link& l, std::optional<int64_t>& v) {
         v = l.ifindex;
         return true;
     }},
    {"iflink", "iface_link", false, plain<&Link::iflink>},
    {"link_mode", "iface_link_mode", false, plain<&Link::linkMode>},
    {"mtu", "mtu_bytes", false, plain<&Link::mtu>},
    {"name_assign_type", "name_assign_type", false},
    {"netdev_group", "net_dev_group", false, plain<&Link::netdevGroup>},
    {"speed", "speed_bytes", false},
    {"tx_queue_len", "transmit_queue_length", false, plain<&Link::txQueueLength>},
    {"type", "protocol_type", false,
     [](const Link& l, std::optional<int64_t>& v) {
         v = l.type;
         return true;
     }},
};

// Each numeric row's series name and HELP, made once: a tree of 1000
// devices would otherwise build 34000 strings a scrape.
struct SeriesText {
    std::string name, help;
};
const std::vector<SeriesText>& seriesTexts() {
    static const auto* texts = [] {
        auto* t = new std::vector<SeriesText>;
        for (const Numeric& f : kNumeric) {
            t->push_back({std::string("node_network_") + f.series,
                          std::string("Network device property: ") + f.series});
        }
        return t;
    }();
    return *texts;
}

// For each entry of /sys/class/net, its device in the dump; empty when the
// dump cannot stand in for sysfs: it speaks of this process's network
// namespace, and sysfs shows the one it was mounted in, which may be
// another, so only a dump that lists exactly sysfs's devices is taken.
std::vector<const Link*> matchDump(const std::vector<host::DirEntry>& entries,
                                   const std::vector<Link>& dump) {
    std::vector<const Link*> byName;
    for (const Link& l : dump) byName.push_back(&l);
    std::sort(byName.begin(), byName.end(), [](const Link* a, const Link* b) { return a->name < b->name; });
    std::vector<const Link*> out(entries.size(), nullptr);
    size_t devices = 0;
    for (size_t i = 0; i < entries.size(); i++) {
        if (entries[i].isRegular) continue;  // bonding_masters and the like
        devices++;
        const auto it = std::lower_bound(byName.begin(), byName.end(), entries[i].name,
                                         [](const Link* l, const std::string& name) { return l->name < name; });
        if (it == byName.end() || (*it)->name != entries[i].name) return {};
        out[i] = *it;
    }
    if (devices != dump.size()) return {};
    return out;
}

// An attribute's text; nullopt when the device has no such value. False
// when it could not be read for another reason (the scrape fails).
bool attribute(host::AttributeText& read, std::optional<std::string>& value) {
    value = std::move(read.text);
    if (value) return true;
    const int e = read.error;
    return e == ENOENT || e == EACCES || e == EINVAL || e == EOPNOTSUPP || e == EISDIR;
}

constexpr const char* kText[] = {"address", "broadcast", "duplex", "operstate", "ifalias"};

}  // namespace

bool collectNetclass(ScrapeFiles& files, Families& out) {
    const auto& settings = files.settings;
    const std::string root = files.host.path("/sys/class/net");
    const auto entries = host::listDirectory(root);
    if (!entries) return false;
    // On the running machine, most files' values from the link dump.
    std::vector<const Link*> links;
    if (files.host.netlink && root == "/sys/class/net") {
        if (const auto* dump = files.linkDump()) links = matchDump(*entries, *dump);
    }
    std::vector<const char*> names;
    std::vector<host::AttributeText> read;
    for (size_t i = 0; i < entries->size(); i++) {
        const host::DirEntry& e = (*entries)[i];
        // Devices are links to their directories; bonding_masters and the
        // like are plain files.
        if (e.isRegular || settings.netclassIgnored.matches(e.name)) continue;
        const host::UniqueFd dirFd(host::openDirectory(root + "/" + e.name));
        if (dirFd.get() < 0) return false;
        const int dir = dirFd.get();
        const Link* link = links.empty() ? nullptr : links[i];
        std::string address, broadcast, duplex, operstate, ifalias;
        if (link != nullptr) {
            address = link->address;
            broadcast = link->broadcast;
            operstate = link->operstate;
            ifalias = link->ifalias;
        }
        // The files the dump does not stand in for, read together: where
        // each one's text is in read, -1 for those the dump gives.
        int at[std::size(kText) + std::size(kNumeric)];
        std::optional<int64_t> dumped[std::size(kNumeric)];
        names.clear();
        const auto fromFile = [&](size_t slot, const char* file, bool needed) {
            at[slot] = needed ? static_cast<int>(names.size()) : -1;
            if (needed) names.push_back(file);
        };
        for (size_t t = 0; t < std::size(kText); t++) {
            // The dump has every text but duplex.
            fromFile(t, kText[t], link == nullptr || kText[t] == std::string_view("duplex"));
        }
        for (size_t k = 0; k < std::size(kNumeric); k++) {
            const Numeric& f = kNumeric[k];
            fromFile(std::size(kText) + k, f.file,
                     link == nullptr || f.fromDump == nullptr || !f.fromDump(*link, dumped[k]));
        }
        host::readAttributesAt(dir, names, read);
        std::optional<std::string> v;
        std::string* const text[] = {&address, &broadcast, &duplex, &operstate, &ifalias};
        for (size_t t = 0; t < std::size(kText); t++) {
            if (at[t] < 0) continue;
            if (!attribute(read[static_cast<size_t>(at[t])], v)) return false;
            if (v) *text[t] = std::move(*v);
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
        for (size_t k = 0; k < std::size(kNumeric); k++) {
            const Numeric& f = kNumeric[k];
            std::optional<int64_t> n = dumped[k];
            if (const int a = at[std::size(kText) + k]; a >= 0) {
                if (!attribute(read[static_cast<size_t>(a)], v)) return false;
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
            const SeriesText& series = seriesTexts()[k];
            if (f.counter) {
                out.counter(series.name, series.help, value, {{"device", e.name}});
            } else {
                out.gauge(series.name, series.help, value, {{"device", e.name}});
            }
        }
    }
    return true;
}

}  // namespace hm::metrics
