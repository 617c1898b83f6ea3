#pragma once
// Network interfaces' counters as the kernel keeps them (struct
// rtnl_link_stats64): over rtnetlink on the running machine, one dump for
// every interface (sysfs has the same counters, one file each, under the
// names of kLinkCounterFiles). And the interfaces' addresses.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace hm::host {

// In the kernel's order of struct rtnl_link_stats64.
enum LinkCounter : size_t {
    rxPackets, txPackets, rxBytes, txBytes, rxErrors, txErrors, rxDropped, txDropped,
    multicast, collisions, rxLengthErrors, rxOverErrors, rxCrcErrors, rxFrameErrors,
    rxFifoErrors, rxMissedErrors, txAbortedErrors, txCarrierErrors, txFifoErrors,
    txHeartbeatErrors, txWindowErrors, rxCompressed, txCompressed, rxNohandler,
    kLinkCounters
};

// The statistics file of each counter under /sys/class/net/NAME/statistics.
extern const std::array<std::string_view, kLinkCounters> kLinkCounterFiles;

struct LinkStats {
    std::string name;
    std::array<uint64_t, kLinkCounters> counters{};

    // What the same dump says of the device, in the form of the files of
    // /sys/class/net/NAME that show the same kernel fields: ifindex, type,
    // mtu, tx_queue_len, iflink, link_mode, netdev_group, operstate (the
    // text), carrier (shown only while the device is up), carrier_changes,
    // carrier_up_count, carrier_down_count, address and broadcast (lower
    // case hex, colon separated) and ifalias.
    int ifindex = 0;
    unsigned type = 0;
    uint32_t mtu = 0, txQueueLength = 0, iflink = 0, linkMode = 0, netdevGroup = 0;
    std::string_view operstate = "unknown";
    std::optional<uint32_t> carrier, carrierChanges, carrierUpCount, carrierDownCount;
    std::string address, broadcast, ifalias;
};

// Every interface of this process's network namespace, in the kernel's
// order; nullopt when the dump fails.
std::optional<std::vector<LinkStats>> dumpLinkStats();

struct InterfaceAddress {
    std::string device, address;
    int prefixLength = 0;
    bool loopback = false;
};

// The addresses of this process's interfaces (getifaddrs), IPv4 and IPv6.
std::vector<InterfaceAddress> interfaceAddresses();

}  // namespace hm::host
