/*
 * Lists the system's adapters that are up through getifaddrs and keeps their private IPv4
 * addresses. Adapters whose lowered name contains a virtual marker rank after the others, and
 * link-local 169.254 ranks after routable ones. The answer holds at most four distinct addresses.
 * select_lan_addrs keeps the ranking apart from the enumeration, so it runs on any given list.
 */
#include "phone/lan_addrs.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "support/text.h"

namespace corvinhall::phone {

namespace {
// Names of bridges, tunnels, container and VM adapters: a phone rarely shares a network with them.
constexpr std::string_view kVirtualMarkers[] = {"bridge",    "vmnet",   "vbox",    "docker", "veth",      "utun",
                                                "tun",       "tap",     "virbr",   "zt",     "tailscale", "wg",
                                                "vethernet", "hyper-v", "virtual", "orb"};
}  // namespace

bool is_private_ipv4(const Ipv4& a) {
  if (a[0] == 10) return true;
  // Matches 172.16 through 172.31: 172.20 gives 20 >> 4 = 1, while 172.32 gives 2.
  if (a[0] == 172 && (a[1] >> 4) == 1) return true;
  if (a[0] == 192 && a[1] == 168) return true;
  if (a[0] == 169 && a[1] == 254) return true;
  return false;
}

std::optional<LanCandidate> classify_interface(const InterfaceEntry& entry) {
  if (entry.ipv6) return std::nullopt;
  if (!is_private_ipv4(entry.v4)) return std::nullopt;
  std::string lowered = ascii_lower(entry.name);
  std::uint8_t priority = 0;
  // This is a substring match, so a name such as "docker0" or "wg1" counts as virtual.
  for (auto marker : kVirtualMarkers) {
    if (lowered.find(marker) != std::string::npos) {
      priority = 1;
      break;
    }
  }
  return LanCandidate{priority, entry.v4};
}

bool lan_addr_order(const LanCandidate& a, const LanCandidate& b) {
  if (a.priority != b.priority) return a.priority < b.priority;
  // At the same priority, a link-local 169.254 address goes after any other, and the rest keep
  // their relative order.
  return b.address[0] == 169 && a.address[0] != 169;
}

std::vector<Ipv4> select_lan_addrs(const std::vector<InterfaceEntry>& entries) {
  std::vector<LanCandidate> candidates;
  for (const auto& e : entries) {
    // Loopback is dropped before ranking: 127.x for IPv4, ::1 for IPv6.
    if (e.ipv6 ? e.loopback_v6 : e.v4[0] == 127) continue;
    if (auto c = classify_interface(e)) candidates.push_back(*c);
  }
  // The sort is stable, so ties keep the order in which getifaddrs listed them.
  std::stable_sort(candidates.begin(), candidates.end(), lan_addr_order);
  std::vector<Ipv4> out;
  for (const auto& c : candidates) {
    if (out.size() == 4) break;
    if (std::find(out.begin(), out.end(), c.address) == out.end()) out.push_back(c.address);
  }
  return out;
}

std::vector<InterfaceEntry> list_interfaces() {
  std::vector<InterfaceEntry> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_name == nullptr) continue;
    // An adapter that is down cannot be reached; it stands for the addresses
    // that are not in the preferred state elsewhere.
    if ((i->ifa_flags & IFF_UP) == 0) continue;
    InterfaceEntry e;
    e.name = i->ifa_name;
    if (i->ifa_addr->sa_family == AF_INET) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
      std::memcpy(e.v4.data(), &sin->sin_addr.s_addr, 4);
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
      e.ipv6 = true;
      e.loopback_v6 = IN6_IS_ADDR_LOOPBACK(&sin6->sin6_addr);
    } else {
      // Entries of any other family, such as link-layer ones, carry no IP address and are skipped.
      continue;
    }
    out.push_back(std::move(e));
  }
  ::freeifaddrs(list);
  return out;
}

std::vector<Ipv4> local_lan_addrs() { return select_lan_addrs(list_interfaces()); }

std::string dotted(const Ipv4& a) {
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

}  // namespace corvinhall::phone
