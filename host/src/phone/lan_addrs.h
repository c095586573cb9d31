#pragma once
// The computer's IPv4 addresses that a phone on the same network can reach,
// physical adapters before virtual ones.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvinhall::phone {

using Ipv4 = std::array<std::uint8_t, 4>;

// One unicast address of one adapter, as the system lists them.
struct InterfaceEntry {
  std::string name;
  bool ipv6 = false;
  Ipv4 v4{};                 // set when !ipv6
  bool loopback_v6 = false;  // the IPv6 address is ::1
};

struct LanCandidate {
  std::uint8_t priority = 0;  // 0 physical, 1 virtual
  Ipv4 address{};
};

// 10/8, 172.16/12, 192.168/16 and 169.254/16.
bool is_private_ipv4(const Ipv4& a);
std::optional<LanCandidate> classify_interface(const InterfaceEntry& entry);
bool lan_addr_order(const LanCandidate& a, const LanCandidate& b);
// Applies the selection to a given enumeration: at most four distinct addresses, best first.
std::vector<Ipv4> select_lan_addrs(const std::vector<InterfaceEntry>& entries);
// The system's interfaces (getifaddrs); an enumeration error gives the empty list.
std::vector<InterfaceEntry> list_interfaces();
std::vector<Ipv4> local_lan_addrs();

std::string dotted(const Ipv4& a);

}  // namespace corvinhall::phone
