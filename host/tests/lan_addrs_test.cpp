/*
 * Checks which local IPv4 addresses are offered for pairing and how a pairing code is built from
 * them. Table-driven cases pass hand-built interface entries to select_lan_addrs and compare the
 * dotted results in order, which pins down both filtering and ranking. classify_interface is
 * probed name by name for its priority. The pairing tests fix the binary record layout and its
 * text form against a reference example, then map address counts to code lengths and bad inputs to
 * a refusal reason.
 */
#include "phone/lan_addrs.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "phone/pairing_code.h"

namespace corvinhall::phone {
namespace {

// Builders keep the tables short: only IPv6 entries set the second field and carry no IPv4
// address, and only they can be marked loopback here.
InterfaceEntry v4(std::string name, Ipv4 a) { return InterfaceEntry{std::move(name), false, a, false}; }
InterfaceEntry v6(std::string name, bool loopback = false) {
  return InterfaceEntry{std::move(name), true, {}, loopback};
}

// Turns the selection into dotted strings so that a failure prints readable addresses and the
// comparison still checks their order.
std::vector<std::string> dotted_list(const std::vector<Ipv4>& list) {
  std::vector<std::string> out;
  for (const auto& a : list) out.push_back(dotted(a));
  return out;
}

TEST(LanAddrs, SelectionOrdersPhysicalFirstAndKeepsAtMostFour) {
  struct Case {
    const char* name;
    std::vector<InterfaceEntry> entries;
    std::vector<std::string> expected;
  };
  // Expected lists are exact and ordered, so an empty list means every entry was rejected, as with
  // the loopback, public and 100.64 addresses below.
  const Case cases[] = {
      {"only loopback", {v4("lo", {127, 0, 0, 1}), v6("lo", true)}, {}},
      {"public and shared carrier addresses", {v4("eth0", {203, 0, 113, 5}), v4("wlan0", {100, 64, 0, 1})}, {}},
      {"range edges of 172.16/12",
       {v4("e1", {172, 16, 0, 1}), v4("e2", {172, 31, 255, 254}), v4("e3", {172, 15, 0, 1}), v4("e4", {172, 32, 0, 1}),
        v4("e5", {192, 169, 0, 1})},
       {"172.16.0.1", "172.31.255.254"}},
      {"virtual switch listed first still comes last",
       {v4("vEthernet (Default Switch)", {172, 20, 16, 1}), v4("Wi-Fi", {192, 168, 1, 20})},
       {"192.168.1.20", "172.20.16.1"}},
      {"virtual markers after ASCII lower-casing",
       {v4("VirtualBox Host-Only Network", {192, 168, 56, 1}), v4("VMware Network Adapter VMnet8", {192, 168, 8, 1}),
        v4("Ethernet 2", {10, 0, 0, 7})},
       {"10.0.0.7", "192.168.56.1", "192.168.8.1"}},
      {"link-local after other physical, virtual after both",
       {v4("docker0", {10, 1, 0, 1}), v4("eth0", {169, 254, 7, 8}), v4("eth1", {10, 0, 0, 5})},
       {"10.0.0.5", "169.254.7.8", "10.1.0.1"}},
      {"same address from two adapters listed once",
       {v4("eth0", {192, 168, 0, 2}), v4("wlan0", {192, 168, 0, 2}), v4("eth1", {10, 0, 0, 1})},
       {"192.168.0.2", "10.0.0.1"}},
      {"five physical keep the first four in order",
       {v4("a", {10, 0, 0, 1}), v4("b", {10, 0, 0, 2}), v4("c", {10, 0, 0, 3}), v4("d", {10, 0, 0, 4}),
        v4("e", {10, 0, 0, 5})},
       {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}},
      {"four physical beat one virtual listed first",
       {v4("tailscale0", {10, 9, 9, 9}), v4("a", {10, 0, 0, 1}), v4("b", {10, 0, 0, 2}), v4("c", {10, 0, 0, 3}),
        v4("d", {10, 0, 0, 4})},
       {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}},
      {"IPv6 entries are never used", {v6("eth0"), v4("eth0", {192, 168, 3, 3})}, {"192.168.3.3"}},
  };
  // The case name is streamed on failure because every case runs inside this one test.
  for (const auto& c : cases) EXPECT_EQ(dotted_list(select_lan_addrs(c.entries)), c.expected) << c.name;
}

TEST(LanAddrs, EveryVirtualMarkerMakesAnAdapterVirtual) {
  for (const char* name :
       {"br-bridge0", "vmnet1", "vboxnet0", "docker0", "veth12ab", "utun3", "tun0", "tap0", "virbr0", "ztabcdef",
        "tailscale0", "wg0", "vEthernet", "Hyper-V Adapter", "Virtual Adapter", "OrbStack"}) {
    // Every name gets the same private address, so only the name can produce the priority of 1.
    auto c = classify_interface(v4(name, {10, 0, 0, 1}));
    ASSERT_TRUE(c) << name;
    EXPECT_EQ(c->priority, 1) << name;
  }
  // A plain name with that same address gets priority 0, so the marker in the name, not the
  // address, sets the priority.
  EXPECT_EQ(classify_interface(v4("eth0", {10, 0, 0, 1}))->priority, 0);
}

TEST(PairingCode, RecordOfTheReferenceExample) {
  std::array<std::uint8_t, 32> pub{}, psk{};
  // Different fill patterns for the two keys make a swap of the two 32-byte fields show up.
  for (int i = 0; i < 32; ++i) pub[i] = static_cast<std::uint8_t>(i), psk[i] = static_cast<std::uint8_t>(0xA0 + i);
  PairingCode code{{{192, 168, 1, 20}}, pub.data(), psk.data(), 1'700'000'000u, 54321};
  auto record = pairing_record(code);
  ASSERT_TRUE(record);
  // The 75 bytes are an 11-byte head, then the public key, then the preshared key, as the next
  // three checks split them.
  ASSERT_EQ(record->size(), 75u);
  const Bytes head = {0x65, 0x53, 0xF1, 0x00, 0xD4, 0x31, 0x01, 0xC0, 0xA8, 0x01, 0x14};
  EXPECT_EQ(Bytes(record->begin(), record->begin() + 11), head);
  EXPECT_EQ(Bytes(record->begin() + 11, record->begin() + 43), Bytes(pub.begin(), pub.end()));
  EXPECT_EQ(Bytes(record->begin() + 43, record->end()), Bytes(psk.begin(), psk.end()));

  auto text = pairing_code(code);
  ASSERT_TRUE(text);
  // 75 bytes encode to 100 unpadded base64url characters, and the 22-character prefix brings the
  // total to 122.
  EXPECT_EQ(text->size(), 122u);
  EXPECT_EQ(text->rfind("corvinhall-transfer:1:", 0), 0u);
  // Neither padding nor the standard base64 characters may appear in the code.
  EXPECT_EQ(text->find_first_of("=+/"), std::string::npos);
  EXPECT_EQ(*text, "corvinhall-transfer:1:" + base64url_encode(*record));
  // The page's code encoder asserts the same text for the same fields.
  EXPECT_EQ(
      *text,
      "corvinhall-transfer:1:ZVPxANQxAcCoARQAAQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eH6ChoqOkpaanqKmqq6ytrq-wsbKztLW2"
      "t7i5uru8vb6_");
}

TEST(PairingCode, LengthsAndRefusals) {
  std::array<std::uint8_t, 32> key{};
  auto make = [&](std::vector<Ipv4> addrs, std::uint16_t port) {
    return pairing_code(PairingCode{std::move(addrs), key.data(), key.data(), 1, port});
  };
  // Each extra address adds 4 record bytes. For example, 79 bytes encode to 106 characters, which
  // makes 128 with the prefix.
  const std::size_t lengths[] = {122, 128, 133, 138};
  for (std::size_t n = 1; n <= 4; ++n) {
    auto t = make(std::vector<Ipv4>(n, Ipv4{10, 0, 0, 1}), 1);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->size(), lengths[n - 1]);
  }
  struct Case {
    const char* name;
    std::vector<Ipv4> addrs;
    std::uint16_t port;
    PairingRefusal expected;
  };
  // The public address paired with port 0 still fails as Address, so addresses are checked before
  // the port. Only one to four private, non-loopback addresses are accepted.
  const Case refused[] = {
      {"no address", {}, 1, PairingRefusal::Address},
      {"five addresses", std::vector<Ipv4>(5, Ipv4{10, 0, 0, 1}), 1, PairingRefusal::Address},
      {"public address, checked before the port", {{8, 8, 8, 8}}, 0, PairingRefusal::Address},
      {"loopback address", {{127, 0, 0, 1}}, 1, PairingRefusal::Address},
      {"port 0", {{10, 0, 0, 1}}, 0, PairingRefusal::Port},
  };
  for (const auto& c : refused) {
    auto t = make(c.addrs, c.port);
    ASSERT_FALSE(t) << c.name;
    EXPECT_EQ(t.error(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace corvinhall::phone
