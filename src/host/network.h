#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"

namespace hm::host {

struct NetworkInterface {
    std::string Name;
    std::string IPAddress;
    std::string MACAddress;
    uint64_t RxBytes = 0;
    uint64_t TxBytes = 0;
    double RxSpeed = 0;  // bytes per second over the 500 ms window
    double TxSpeed = 0;
};

// Interfaces of /sys/class/net in name order, without lo and the docker,
// bridge and veth devices; empty (and no pause) when the directory is missing.
std::vector<NetworkInterface> readNetworkInterfaces(const Host& host);

// The first IPv4 address in the output of "ip addr show", without its prefix length.
std::string firstIPv4(std::string_view ipOutput);

}  // namespace hm::host
