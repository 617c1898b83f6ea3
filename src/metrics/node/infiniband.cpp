// InfiniBand (and RoCE) adapters from /sys/class/infiniband: each device's
// board, firmware and adapter type, and for each of its ports the logical
// and physical state, the signalling rate and the port counters (counters/,
// and on kernels before 4.5 the 64-bit ones in counters_ext/).

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/files.h"
#include "host/text.h"
#include "host/unique_fd.h"
#include "metrics/node/collectors.h"
#include "metrics/text_format.h"

namespace hm::metrics {

namespace {

// One row of a counter table: the file name matched exactly against the entries of a port
// directory, the suffix that "node_infiniband_" is prefixed to for the series name, and the HELP
// text.
struct Counter {
    std::string_view file;
    const char* series;
    const char* help;
    // The data counters count 32-bit words, one lane's share of four.
    bool words = false;
};

// The counters of a port's counters/ directory. addCounters walks the directory and looks each
// regular file up here, so files not listed are ignored and listed names absent from the directory
// add no series. Only the two data rows set words.
constexpr Counter kCounters[] = {
    {"excessive_buffer_overrun_errors", "excessive_buffer_overrun_errors_total",
     "Number of times that OverrunErrors consecutive flow control update periods occurred, each "
     "having at least one overrun error."},
    {"link_downed", "link_downed_total",
     "Number of times the link failed to recover from an error state and went down"},
    {"link_error_recovery", "link_error_recovery_total",
     "Number of times the link successfully recovered from an error state"},
    {"local_link_integrity_errors", "local_link_integrity_errors_total",
     "Number of times that the count of local physical errors exceeded the threshold specified by "
     "LocalPhyErrors."},
    {"multicast_rcv_packets", "multicast_packets_received_total",
     "Number of multicast packets received (including errors)"},
    {"multicast_xmit_packets", "multicast_packets_transmitted_total",
     "Number of multicast packets transmitted (including errors)"},
    {"port_rcv_constraint_errors", "port_constraint_errors_received_total",
     "Number of packets received on the switch physical port that are discarded"},
    {"port_rcv_data", "port_data_received_bytes_total", "Number of data octets received on all links",
     true},
    {"port_rcv_discards", "port_discards_received_total",
     "Number of inbound packets discarded by the port because the port is down or congested"},
    {"port_rcv_errors", "port_errors_received_total",
     "Number of packets containing an error that were received on this port"},
    {"port_rcv_packets", "port_packets_received_total",
     "Number of packets received on all VLs by this port (including errors)"},
    {"port_rcv_remote_physical_errors", "port_receive_remote_physical_errors_total",
     "Number of packets marked with the EBP (End of Bad Packet) delimiter received on the port."},
    {"port_rcv_switch_relay_errors", "port_receive_switch_relay_errors_total",
     "Number of packets that could not be forwarded by the switch."},
    {"port_xmit_constraint_errors", "port_constraint_errors_transmitted_total",
     "Number of packets not transmitted from the switch physical port"},
    {"port_xmit_data", "port_data_transmitted_bytes_total",
     "Number of data octets transmitted on all links", true},
    {"port_xmit_discards", "port_discards_transmitted_total",
     "Number of outbound packets discarded by the port because the port is down or congested"},
    {"port_xmit_packets", "port_packets_transmitted_total",
     "Number of packets transmitted on all VLs from this port (including errors)"},
    {"port_xmit_wait", "port_transmit_wait_total",
     "Number of ticks during which the port had data to transmit but no data was sent during the "
     "entire tick"},
    {"symbol_error", "symbol_error_total",
     "Number of minor link errors detected on one or more physical lanes."},
    {"unicast_rcv_packets", "unicast_packets_received_total",
     "Number of unicast packets received (including errors)"},
    {"unicast_xmit_packets", "unicast_packets_transmitted_total",
     "Number of unicast packets transmitted (including errors)"},
    {"VL15_dropped", "vl15_dropped_total",
     "Number of incoming VL15 packets dropped due to resource limitations."},
};

// The counters of counters_ext/, read after counters/. Their series names all start with legacy_,
// so none can clash with a series of kCounters.
constexpr Counter kLegacyCounters[] = {
    {"port_multicast_rcv_packets", "legacy_multicast_packets_received_total",
     "Number of multicast packets received"},
    {"port_multicast_xmit_packets", "legacy_multicast_packets_transmitted_total",
     "Number of multicast packets transmitted"},
    {"port_rcv_data_64", "legacy_data_received_bytes_total",
     "Number of data octets received on all links", true},
    {"port_rcv_packets_64", "legacy_packets_received_total",
     "Number of data packets received on all links"},
    {"port_unicast_rcv_packets", "legacy_unicast_packets_received_total",
     "Number of unicast packets received"},
    {"port_unicast_xmit_packets", "legacy_unicast_packets_transmitted_total",
     "Number of unicast packets transmitted"},
    {"port_xmit_data_64", "legacy_data_transmitted_bytes_total",
     "Number of data octets transmitted on all links", true},
    {"port_xmit_packets_64", "legacy_packets_transmitted_total",
     "Number of data packets received on all links"},
};

// "<id>: <name>", as state and phys_state hold it.
std::optional<uint64_t> stateId(std::string_view text) {
    // Exactly one colon is accepted: "4: ACTIVE" gives 4, while text without a colon or with a
    // second one gives nullopt, which makes addPort fail.
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    uint64_t id = 0;
    // The part before the colon is trimmed before parsing, so spaces around the id do not matter.
    // Ids above UINT32_MAX are refused.
    if (host::parseUint(host::trim(text.substr(0, colon)), id) != host::Parse::ok || id > UINT32_MAX) {
        return std::nullopt;
    }
    return id;
}

// "40 Gb/sec (4X QDR)" in bytes per second. The figure is read at single
// precision, as the exporter reads it, so that both give the same bytes.
std::optional<double> rateBytes(std::string_view text) {
    const size_t space = text.find(' ');
    // The figure must be followed by a space: a bare "40" gives nullopt.
    if (space == std::string_view::npos) return std::nullopt;
    const auto gbits = parseGoFloat(host::trim(text.substr(0, space)));
    // NaN fails the comparison and infinities exceed FLT_MAX, so both are refused along with
    // negative rates. The float conversion below therefore cannot overflow.
    if (!gbits || !(std::fabs(*gbits) <= FLT_MAX) || *gbits < 0) return std::nullopt;
    // One Gb/s is 1e9 bits, or 125000000 bytes, per second. For "40 Gb/sec", 40 × 125000000 =
    // 5000000000. For "2.5 Gb/sec", 2.5 × 125000000 = 312500000. The product is truncated toward
    // zero.
    return std::trunc(static_cast<double>(static_cast<float>(*gbits)) * 125000000.0);
}

// The counters of one of a port's directories that the table names; false
// when one of them holds no number. A port without the directory has none
// of them (counters_ext went with kernel 4.5; Intel's irdma keeps no
// counters).
bool addCounters(int port, const char* sub, std::span<const Counter> table, const Labels& labels,
                 Families& out) {
    const auto entries = host::listDirectoryAt(port, sub);
    // A directory that cannot be listed adds nothing and still counts as success.
    if (!entries) return true;
    // found and paths grow together: found[i] is the row for paths[i]. read[i] is then taken as
    // the result for paths[i], so series come out in directory order, not table order.
    std::vector<const Counter*> found;
    std::vector<std::string> paths;
    for (const auto& e : *entries) {
        // Entries that are not regular files are never matched.
        if (!e.isRegular) continue;
        for (const Counter& k : table) {
            if (k.file == e.name) {
                found.push_back(&k);
                paths.push_back(std::string(sub) + "/" + e.name);
            }
        }
    }
    std::vector<host::AttributeText> read;
    host::readAttributesAt(port, paths, read);
    for (size_t i = 0; i < found.size(); i++) {
        const Counter* c = found[i];
        const auto& text = read[i].text;
        if (!text) {
            // Counters a driver or the caller's rights do not give.
            const int e = read[i].error;
            // These errors count as the counter being absent for this driver or caller, and the
            // counter is skipped. Any other error fails the port, and with it the scrape.
            if (e == ENOENT || e == EACCES || e == EPERM || e == EOPNOTSUPP || e == EINVAL) continue;
            return false;
        }
        auto value = parseGoUint(*text);
        if (!value) {
            // Adapters without a performance management agent.
            if (text->find("N/A (no PMA)") != std::string::npos) continue;
            return false;
        }
        // Counted in words; the byte figure wraps as the counter does.
        if (c->words) *value *= 4;
        // The uint64 value becomes a double, so counts above 2^53 lose their lowest digits.
        out.counter(std::string("node_infiniband_") + c->series, c->help,
                    static_cast<double>(*value), labels);
    }
    return true;
}

// Emits one port's state, physical state and rate gauges, then its counters. The port name must be
// a decimal number no larger than UINT32_MAX. Any false returned here makes collectInfiniband
// return false.
bool addPort(const std::string& device, int deviceDir, const std::string& port, Families& out) {
    uint64_t number = 0;
    if (host::parseUint(port, number) != host::Parse::ok || number > UINT32_MAX) return false;
    // The port directory stays open through both addCounters calls, which read relative to it.
    const host::UniqueFd dir(host::openDirectoryAt(deviceDir, ("ports/" + port).c_str()));
    if (dir.get() < 0) return false;
    // As written, line feed and all: the parsers take what they need.
    const char* const files[] = {"state", "phys_state", "rate"};
    std::vector<host::AttributeText> read;
    host::readAttributesAt(dir.get(), files, read, false);
    // read holds the three texts in the order of files.
    const auto& state = read[0].text;
    const auto& physical = read[1].text;
    const auto& rate = read[2].text;
    // All three files are required: a port missing any of them fails rather than being skipped.
    if (!state || !physical || !rate) return false;
    const auto stateNumber = stateId(*state);
    const auto physicalNumber = stateId(*physical);
    const auto bytes = rateBytes(*rate);
    if (!stateNumber || !physicalNumber || !bytes) return false;
    // The port label is rebuilt from the parsed number rather than copied from the entry name. The
    // same labels go on every series of this port, counters included.
    const Labels labels{{"device", device}, {"port", std::to_string(number)}};
    out.gauge("node_infiniband_state_id",
              "State of the InfiniBand port (0: no change, 1: down, 2: init, 3: armed, 4: active, "
              "5: act defer)",
              static_cast<double>(*stateNumber), labels);
    out.gauge("node_infiniband_physical_state_id",
              "Physical state of the InfiniBand port (0: no change, 1: sleep, 2: polling, 3: "
              "disable, 4: shift, 5: link up, 6: link error recover, 7: phytest)",
              static_cast<double>(*physicalNumber), labels);
    out.gauge("node_infiniband_rate_bytes_per_second", "Maximum signal transfer rate", *bytes,
              labels);
    // counters/ is read before counters_ext/. Because of &&, a failure in the first keeps the
    // second from being read. Series already added to out stay there.
    return addCounters(dir.get(), "counters", kCounters, labels, out) &&
           addCounters(dir.get(), "counters_ext", kLegacyCounters, labels, out);
}

}  // namespace

// Walks each entry of the class directory, emitting a device's info gauge and then each of its
// ports. It returns false as soon as any device or port fails. It also returns false when the
// directory cannot be listed.
bool collectInfiniband(ScrapeFiles& files, Families& out) {
    const std::string root = files.host.path("/sys/class/infiniband");
    const auto devices = host::listDirectory(root);
    if (!devices) return false;  // no RDMA driver: no data
    for (const auto& d : *devices) {
        const std::string dir = root + "/" + d.name;
        const host::UniqueFd device(host::openDirectory(dir));
        // An entry that cannot be opened as a directory fails the scrape.
        if (device.get() < 0) return false;
        // Every driver writes the firmware version; board and adapter type
        // are left out by some (the software RoCE driver among them).
        const char* const files[] = {"fw_ver", "board_id", "hca_type"};
        std::vector<host::AttributeText> read;
        host::readAttributesAt(device.get(), files, read);
        auto& firmware = read[0].text;
        // A device without a readable fw_ver fails the scrape.
        if (!firmware) return false;
        // The labels are in name order. board_id (slot 0) and hca_type (slot 3) start empty and
        // are filled by the loop below.
        Labels info{{"board_id", ""}, {"device", d.name}, {"firmware_version", std::move(*firmware)}, {"hca_type", ""}};
        // Each pair maps a read index to a label slot: board_id (read 1) to slot 0, and hca_type
        // (read 2) to slot 3. A missing file (ENOENT) leaves the label empty; any other error
        // fails.
        for (auto [at, label] : {std::pair{1, 0}, {2, 3}}) {
            if (read[at].text) {
                info[label].value = std::move(*read[at].text);
            } else if (read[at].error != ENOENT) {
                return false;
            }
        }
        out.gauge("node_infiniband_info",
                  "Non-numeric data from /sys/class/infiniband/<device>, value is always 1.", 1,
                  std::move(info));
        const auto ports = host::listDirectoryAt(device.get(), "ports");
        // A device whose ports directory cannot be listed fails the scrape.
        if (!ports) return false;
        for (const auto& p : *ports) {
            if (!addPort(d.name, device.get(), p.name, out)) return false;
        }
    }
    return true;
}

}  // namespace hm::metrics
