/*
 * Reads every network interface's counters and attributes in one rtnetlink dump, and lists the
 * interfaces' IP addresses through getifaddrs. dumpLinkStats sends one RTM_GETLINK dump request,
 * then receives datagrams until the kernel's done message, turning each RTM_NEWLINK message into a
 * LinkStats by walking its attributes with the small readers of the anonymous namespace. A link is
 * kept only when the dump gave both its name and its 64-bit statistics; a receive error or an
 * error message discards the whole result. interfaceAddresses does not use the dump.
 */
#include "host/links.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "host/unique_fd.h"

namespace hm::host {

// Indexed by LinkCounter: entry i names the file of counter i, so this list and the enum must stay
// in the same order.
const std::array<std::string_view, kLinkCounters> kLinkCounterFiles = {
    "rx_packets",       "tx_packets",       "rx_bytes",          "tx_bytes",
    "rx_errors",        "tx_errors",        "rx_dropped",        "tx_dropped",
    "multicast",        "collisions",       "rx_length_errors",  "rx_over_errors",
    "rx_crc_errors",    "rx_frame_errors",  "rx_fifo_errors",    "rx_missed_errors",
    "tx_aborted_errors", "tx_carrier_errors", "tx_fifo_errors",  "tx_heartbeat_errors",
    "tx_window_errors", "rx_compressed",    "tx_compressed",     "rx_nohandler"};

namespace {

// As sysfs shows a hardware address: two lower-case hex digits a byte,
// colon separated.
std::string hardwareAddress(const rtattr* a) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const auto* bytes = static_cast<const unsigned char*>(RTA_DATA(a));
    std::string out;
    // Any payload length works: six bytes 0a ff 00 11 22 33 give "0a:ff:00:11:22:33", and an empty
    // payload gives an empty string.
    for (size_t i = 0; i < RTA_PAYLOAD(a); i++) {
        if (i > 0) out += ':';
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

uint32_t u32(const rtattr* a) {
    uint32_t v = 0;
    // At most four bytes are copied, in native byte order; a shorter payload leaves the rest zero,
    // and memcpy avoids an unaligned read.
    std::memcpy(&v, RTA_DATA(a), std::min<size_t>(RTA_PAYLOAD(a), sizeof v));
    return v;
}

uint8_t u8(const rtattr* a) {
    // An empty payload reads as 0.
    return RTA_PAYLOAD(a) >= 1 ? *static_cast<const uint8_t*>(RTA_DATA(a)) : 0;
}

// The kernel's names of RFC 2863 operational states (IF_OPER_*), as
// /sys/class/net/NAME/operstate shows them.
std::string_view operstateName(uint8_t state) {
    static constexpr std::string_view kNames[] = {"unknown", "notpresent", "down", "lowerlayerdown",
                                                  "testing", "dormant",    "up"};
    // The IF_OPER_* value indexes the table, e.g. 6 gives "up"; values past its end give
    // "unknown".
    return state < std::size(kNames) ? kNames[state] : "unknown";
}

}  // namespace

std::optional<std::vector<LinkStats>> dumpLinkStats() {
    const UniqueFd s(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (s.get() < 0) return std::nullopt;
    // A bounded wait: the kernel answers a dump at once, but nothing here
    // may hang a scrape.
    struct timeval limit {2, 0};
    // After two seconds without data recv fails, which ends the dump with nullopt.
    setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    struct {
        nlmsghdr header;
        ifinfomsg info;
    } request{};
    // The length covers the header and the empty ifinfomsg; NLM_F_DUMP asks for every link, and
    // AF_UNSPEC for links of any family.
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.info.ifi_family = AF_UNSPEC;
    // A zeroed nl_pid addresses the kernel.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(s.get(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) < 0) {
        return std::nullopt;
    }
    std::vector<LinkStats> links;
    // The dump arrives over several recv calls, each holding one or more whole messages.
    std::vector<char> buffer(32768);
    for (;;) {
        const ssize_t n = ::recv(s.get(), buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        // A closed socket or a failed receive, the timeout included, drops the links gathered so
        // far.
        if (n <= 0) return std::nullopt;
        size_t left = static_cast<size_t>(n);
        // NLMSG_NEXT lowers left by each message's aligned length, and NLMSG_OK stops at the end
        // of this datagram or at a truncated header.
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, left);
             h = NLMSG_NEXT(h, left)) {
            // Only the done message ends the loop; an error message makes the whole dump fail.
            if (h->nlmsg_type == NLMSG_DONE) return links;
            if (h->nlmsg_type == NLMSG_ERROR) return std::nullopt;
            if (h->nlmsg_type != RTM_NEWLINK) continue;
            auto* info = static_cast<ifinfomsg*>(NLMSG_DATA(h));
            LinkStats link;
            link.ifindex = info->ifi_index;
            link.type = info->ifi_type;
            // Absent when the device is its own link.
            link.iflink = static_cast<uint32_t>(info->ifi_index);
            bool counted = false;
            std::optional<bool> carrier;
            // The attributes follow the ifinfomsg; RTA_OK stops at the first attribute that does
            // not fit in what is left.
            int length = static_cast<int>(IFLA_PAYLOAD(h));
            for (auto* a = IFLA_RTA(info); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
                switch (a->rta_type) {
                    case IFLA_IFNAME: {
                        const char* name = static_cast<const char*>(RTA_DATA(a));
                        // strnlen stays within the attribute even when the name has no terminator.
                        link.name.assign(name, strnlen(name, RTA_PAYLOAD(a)));
                        break;
                    }
                    case IFLA_STATS64: {
                        // Older kernels' structure is shorter: what it holds counts.
                        const size_t have = std::min<size_t>(RTA_PAYLOAD(a) / sizeof(uint64_t),
                                                             kLinkCounters);
                        std::memcpy(link.counters.data(), RTA_DATA(a), have * sizeof(uint64_t));
                        counted = true;
                        break;
                    }
                    case IFLA_MTU: link.mtu = u32(a); break;
                    case IFLA_TXQLEN: link.txQueueLength = u32(a); break;
                    case IFLA_LINK: link.iflink = u32(a); break;
                    case IFLA_LINKMODE: link.linkMode = u8(a); break;
                    case IFLA_GROUP: link.netdevGroup = u32(a); break;
                    case IFLA_OPERSTATE: link.operstate = operstateName(u8(a)); break;
                    // Held aside until the device flags decide whether it is shown.
                    case IFLA_CARRIER: carrier = u8(a) != 0; break;
                    case IFLA_CARRIER_CHANGES: link.carrierChanges = u32(a); break;
                    case IFLA_CARRIER_UP_COUNT: link.carrierUpCount = u32(a); break;
                    case IFLA_CARRIER_DOWN_COUNT: link.carrierDownCount = u32(a); break;
                    case IFLA_ADDRESS: link.address = hardwareAddress(a); break;
                    case IFLA_BROADCAST: link.broadcast = hardwareAddress(a); break;
                    case IFLA_IFALIAS: {
                        const char* alias = static_cast<const char*>(RTA_DATA(a));
                        link.ifalias.assign(alias, strnlen(alias, RTA_PAYLOAD(a)));
                        break;
                    }
                    default: break;
                }
            }
            // sysfs answers EINVAL for the carrier of a device that is down.
            if (carrier && (info->ifi_flags & IFF_UP) != 0) link.carrier = *carrier ? 1 : 0;
            // A message without a name or without IFLA_STATS64 yields no entry.
            if (!link.name.empty() && counted) links.push_back(std::move(link));
        }
    }
}

std::vector<InterfaceAddress> interfaceAddresses() {
    std::vector<InterfaceAddress> out;
    ifaddrs* list = nullptr;
    // A failed getifaddrs gives an empty list.
    if (::getifaddrs(&list) != 0) return out;
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_name == nullptr) continue;
        const int family = a->ifa_addr->sa_family;
        // One entry per address, so a device can appear several times; entries without an address
        // and non-IP families such as link-layer ones are skipped.
        if (family != AF_INET && family != AF_INET6) continue;
        InterfaceAddress one;
        one.device = a->ifa_name;
        one.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
        char text[INET6_ADDRSTRLEN] = {};
        const void* address =
            family == AF_INET
                ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr)
                : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr);
        // An address that cannot be written as text is skipped.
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
