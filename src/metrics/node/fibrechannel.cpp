// Fibre Channel host adapters from /sys/class/fc_host: each port's
// identity, state and speed in an info series, and its link error and
// traffic counters (statistics/, in hexadecimal; all ones where the
// adapter does not count one).

#include <algorithm>
#include <cstdint>

#include "host/files.h"
#include "host/unique_fd.h"
#include "metrics/node/collectors.h"

namespace hm::metrics {

namespace {

struct Counter {
    const char* file;
    const char* series;
    const char* help;
};
constexpr Counter kCounters[] = {
    {"dumped_frames", "dumped_frames_total", "Number of dumped frames"},
    {"error_frames", "error_frames_total", "Number of errors in frames"},
    {"fcp_packet_aborts", "fcp_packet_aborts_total", "Number of aborted packets"},
    {"invalid_crc_count", "invalid_crc_total", "Invalid Cyclic Redundancy Check count"},
    {"invalid_tx_word_count", "invalid_tx_words_total",
     "Number of invalid words transmitted by host port"},
    {"link_failure_count", "link_failure_total", "Number of times the host port link has failed"},
    {"loss_of_signal_count", "loss_of_signal_total", "Number of times signal has been lost"},
    {"loss_of_sync_count", "loss_of_sync_total",
     "Number of failures on either bit or transmission word boundaries"},
    {"nos_count", "nos_total", "Number Not_Operational Primitive Sequence received by host port"},
    {"rx_frames", "rx_frames_total", "Number of frames received"},
    {"rx_words", "rx_words_total", "Number of words received by host port"},
    {"seconds_since_last_reset", "seconds_since_last_reset_total",
     "Number of seconds since last host port reset"},
    {"tx_frames", "tx_frames_total", "Number of frames transmitted by host port"},
    {"tx_words", "tx_words_total", "Number of words transmitted by host port"},
};

// The files the info series' labels come from, named as they are (in label
// order; fc_host, the port, goes after fabric_name).
constexpr const char* kInfo[] = {"dev_loss_tmo",     "fabric_name",  "port_id", "port_name",
                                 "port_state",       "port_type",    "speed",   "supported_classes",
                                 "supported_speeds", "symbolic_name"};

}  // namespace

bool collectFibrechannel(ScrapeFiles& files, Families& out) {
    const std::string root = files.host.path("/sys/class/fc_host");
    const auto hosts = host::listDirectory(root);
    if (!hosts) return false;  // no Fibre Channel driver: no data
    for (const auto& h : *hosts) {
        const std::string dir = root + "/" + h.name;
        const host::UniqueFd port(host::openDirectory(dir));
        // Every port has node_name too; the info series leaves it out.
        std::vector<const char*> names{"node_name"};
        names.insert(names.end(), std::begin(kInfo), std::end(kInfo));
        std::vector<host::AttributeText> read;
        host::readAttributesAt(port.get(), names, read);
        if (!read[0].text) return false;
        Labels info;
        for (size_t i = 0; i < std::size(kInfo); i++) {
            const char* file = kInfo[i];
            auto& value = read[i + 1].text;
            if (!value) return false;
            const std::string_view f = file;
            if ((f == "fabric_name" || f == "port_id" || f == "port_name") &&
                value->starts_with("0x")) {
                value->erase(0, 2);
            }
            info.push_back({file, std::move(*value)});
            if (f == "fabric_name") info.push_back({"fc_host", h.name});
        }
        out.gauge("node_fibrechannel_info",
                  "Non-numeric data from /sys/class/fc_host/<host>, value is always 1.", 1,
                  std::move(info));
        const host::UniqueFd statistics(host::openDirectoryAt(port.get(), "statistics"));
        if (statistics.get() < 0) return false;
        std::vector<uint64_t> values;
        if (!readStatistics(statistics.get(), kCounters, values)) return false;
        for (size_t i = 0; i < std::size(kCounters); i++) {
            const Counter& c = kCounters[i];
            const uint64_t v = values[i];
            if (v == UINT64_MAX) continue;  // the adapter does not count this one
            out.counter(std::string("node_fibrechannel_") + c.series, c.help,
                        static_cast<double>(v), {{"fc_host", h.name}});
        }
    }
    return true;
}

}  // namespace hm::metrics
