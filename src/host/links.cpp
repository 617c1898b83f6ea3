#include "host/links.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/unique_fd.h"

namespace hm::host {

const std::array<std::string_view, kLinkCounters> kLinkCounterFiles = {
    "rx_packets",       "tx_packets",       "rx_bytes",          "tx_bytes",
    "rx_errors",        "tx_errors",        "rx_dropped",        "tx_dropped",
    "multicast",        "collisions",       "rx_length_errors",  "rx_over_errors",
    "rx_crc_errors",    "rx_frame_errors",  "rx_fifo_errors",    "rx_missed_errors",
    "tx_aborted_errors", "tx_carrier_errors", "tx_fifo_errors",  "tx_heartbeat_errors",
    "tx_window_errors", "rx_compressed",    "tx_compressed",     "rx_nohandler"};

std::optional<std::vector<LinkStats>> dumpLinkStats() {
    const UniqueFd s(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (s.get() < 0) return std::nullopt;
    // A bounded wait: the kernel answers a dump at once, but nothing here
    // may hang a scrape.
    struct timeval limit {2, 0};
    setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    struct {
        nlmsghdr header;
        ifinfomsg info;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.info.ifi_family = AF_UNSPEC;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(s.get(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) < 0) {
        return std::nullopt;
    }
    std::vector<LinkStats> links;
    std::vector<char> buffer(32768);
    for (;;) {
        const ssize_t n = ::recv(s.get(), buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        size_t left = static_cast<size_t>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, left);
             h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE) return links;
            if (h->nlmsg_type == NLMSG_ERROR) return std::nullopt;
            if (h->nlmsg_type != RTM_NEWLINK) continue;
            auto* info = static_cast<ifinfomsg*>(NLMSG_DATA(h));
            LinkStats link;
            bool counted = false;
            int length = static_cast<int>(IFLA_PAYLOAD(h));
            for (auto* a = IFLA_RTA(info); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
                if (a->rta_type == IFLA_IFNAME) {
                    const char* name = static_cast<const char*>(RTA_DATA(a));
                    link.name.assign(name, strnlen(name, RTA_PAYLOAD(a)));
                } else if (a->rta_type == IFLA_STATS64) {
                    // Older kernels' structure is shorter: what it holds counts.
                    const size_t have = std::min<size_t>(RTA_PAYLOAD(a) / sizeof(uint64_t),
                                                         kLinkCounters);
                    std::memcpy(link.counters.data(), RTA_DATA(a), have * sizeof(uint64_t));
                    counted = true;
                }
            }
            if (!link.name.empty() && counted) links.push_back(std::move(link));
        }
    }
}

std::vector<InterfaceAddress> interfaceAddresses() {
    std::vector<InterfaceAddress> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_name == nullptr) continue;
        const int family = a->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        InterfaceAddress one;
        one.device = a->ifa_name;
        one.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
        char text[INET6_ADDRSTRLEN] = {};
        const void* address =
            family == AF_INET
                ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr)
                : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr);
        if (::inet_ntop(family, address, text, sizeof text) == nullptr) continue;
        one.address = text;
        if (a->ifa_netmask != nullptr) {
            const auto* bytes = family == AF_INET
                ? reinterpret_cast<const unsigned char*>(
                      &reinterpret_cast<sockaddr_in*>(a->ifa_netmask)->sin_addr)
                : reinterpret_cast<const unsigned char*>(
                      &reinterpret_cast<sockaddr_in6*>(a->ifa_netmask)->sin6_addr);
            const int size = family == AF_INET ? 4 : 16;
            for (int i = 0; i < size; i++) one.prefixLength += __builtin_popcount(bytes[i]);
        }
        out.push_back(std::move(one));
    }
    ::freeifaddrs(list);
    return out;
}

}  // namespace hm::host
