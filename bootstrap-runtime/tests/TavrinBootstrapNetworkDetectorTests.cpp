#include "bootstrap-runtime/TavrinBootstrapNetworkDetector.hpp"

#include <gtest/gtest.h>

namespace tavrin::bootstrap_runtime {
namespace {

using Detector = TavrinBootstrapNetworkDetector;
using Interface = TavrinBootstrapNetworkInterface;
using Kind = Interface::Kind;
using quarn::QuarnBootstrapEndpointSource;

constexpr const char* kMacBookText =
    "lo0: flags=8049<UP,LOOPBACK,RUNNING,MULTICAST> mtu 16384\n"
    "\tinet 127.0.0.1 netmask 0xff000000\n"
    "en0: flags=8863<UP,BROADCAST,SMART,RUNNING,SIMPLEX,MULTICAST> mtu 1500\n"
    "\tether a4:83:e7:11:22:33\n"
    "\tinet6 fe80::1%en0 prefixlen 64 scopeid 0x4\n"
    "\tinet 192.168.1.20 netmask 0xffffff00 broadcast 192.168.1.255\n"
    "\tstatus: active\n";

Interface hardware(std::string name, Kind kind, std::string mac) {
  return {name, name + " display", kind, std::move(mac), std::nullopt, {}, {}, false};
}

TEST(TavrinBootstrapNetworkDetectorTest, ParsesInterfaceBlocks) {
  struct Row {
    const char* name;
    std::string text;
    std::string interface;
    Detector::LiveInterface expected;
  };
  const Row rows[] = {
      {"active block", kMacBookText, "en0",
       {"a4:83:e7:11:22:33", {"192.168.1.20"}, {"192.168.1.255"}, true}},
      {"loopback address is not listed", kMacBookText, "lo0", {std::nullopt, {}, {}, true}},
      {"status inactive", "en0: flags=8863<UP,RUNNING>\n\tstatus: inactive\n", "en0", {std::nullopt, {}, {}, false}},
      {"header without RUNNING stays inactive", "en0: flags=8863<UP,BROADCAST>\n\tstatus: active\n", "en0",
       {std::nullopt, {}, {}, false}},
      {"loopback inet keeps its broadcast", "en1: <UP,RUNNING>\n\tinet 127.0.0.1 netmask 0xff broadcast 127.255.255.255\n",
       "en1", {std::nullopt, {}, {"127.255.255.255"}, true}},
      {"broadcast missing or last", "en1: <UP,RUNNING>\n\tinet 10.0.0.2 netmask 0xff\n\tinet 10.0.0.3 broadcast\n", "en1",
       {std::nullopt, {"10.0.0.2", "10.0.0.3"}, {}, true}},
      {"second header keeps addresses, takes flag",
       "en2: <UP,RUNNING>\n\tinet 10.0.0.2 broadcast 10.0.0.255\nen2: flags=0<UP>\n", "en2",
       {std::nullopt, {"10.0.0.2"}, {"10.0.0.255"}, false}},
      {"later ether replaces, CRLF and blank lines",
       "en3: <UP,RUNNING>\r\n\tether 00:11:22:33:44:55\r\n\r\n  ether   66:77:88:99:aa:bb  \r\n", "en3",
       {"66:77:88:99:aa:bb", {}, {}, true}},
      {"detail after header without colon is ignored", "en4: <UP,RUNNING>\nbogus header\n\tinet 10.0.0.9\n", "en4",
       {std::nullopt, {}, {}, true}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto parsed = Detector::parseIfconfig(row.text);
    ASSERT_TRUE(parsed.count(row.interface));
    EXPECT_EQ(parsed.at(row.interface), row.expected);
  }
  EXPECT_TRUE(Detector::parseIfconfig("\tinet 10.0.0.1 broadcast 10.0.0.255\n").empty());
}

TEST(TavrinBootstrapNetworkDetectorTest, ValidatesWakeAddresses) {
  struct Row {
    const char* address;
    bool valid;
  };
  const Row rows[] = {
      {"a4:83:e7:11:22:33", true}, {"a4-83-e7-11-22-33", true}, {"a483.e711.2233", true},
      {"A483E7112233", true},      {"00:50:56:12:ab:34", true}, {"", false},
      {"a4:83:e7:11:22:3", false}, {"a4:83:e7:11:22:33:4", false}, {"a4:83:e7:11:22:3g", false},
      {"a4 83 e7 11 22 33", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.address);
    EXPECT_EQ(Detector::isValidWakeMACAddress(row.address), row.valid);
  }
}

TEST(TavrinBootstrapNetworkDetectorTest, ChoosesTheWakeInterface) {
  auto active = [](Interface i, std::string mac = "") {
    i.isActive = true;
    i.broadcastAddresses = {"10.0.0.255"};
    if (!mac.empty()) i.currentMACAddress = mac;
    return i;
  };
  struct Row {
    const char* name;
    std::vector<Interface> interfaces;
    std::optional<std::string> chosen;
  };
  const Row rows[] = {
      {"en0 before en1 of one kind",
       {active(hardware("en1", Kind::wifi, "a4:83:e7:00:00:01")), active(hardware("en0", Kind::wifi, "a4:83:e7:00:00:02"))},
       "en0"},
      {"ethernet beats wifi",
       {active(hardware("en0", Kind::wifi, "a4:83:e7:00:00:01")), active(hardware("en7", Kind::ethernet, "a4:83:e7:00:00:02"))},
       "en7"},
      {"digit runs by value",
       {active(hardware("en10", Kind::ethernet, "a4:83:e7:00:00:01")), active(hardware("en2", Kind::ethernet, "a4:83:e7:00:00:02"))},
       "en2"},
      {"bridge never", {active(hardware("bridge0", Kind::bridge, "a4:83:e7:00:00:01"))}, std::nullopt},
      {"excluded prefix", {active(hardware("en0", Kind::ethernet, "00:50:56:12:ab:34"))}, std::nullopt},
      {"inactive or no broadcast", {hardware("en0", Kind::ethernet, "a4:83:e7:00:00:01")}, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto chosen = Detector::selectWakeInterface(row.interfaces);
    EXPECT_EQ(chosen ? std::optional<std::string>(chosen->name) : std::nullopt, row.chosen);
  }
}

TEST(TavrinBootstrapNetworkDetectorTest, SnapshotMergesListsAndWarnsOnPrivateWiFiAddress) {
  const std::string text =
      "en0: <UP,RUNNING>\n\tether 02:11:22:33:44:55\n\tinet 192.168.1.20 broadcast 192.168.1.255\n"
      "\tinet 192.168.1.21 broadcast 192.168.1.255\n"
      "en5: <UP>\n\tinet 192.168.1.20 broadcast 192.168.1.255\n\tinet 10.9.9.9\n"
      "utun3: <UP,RUNNING>\n\tinet 10.1.1.1\n";
  std::vector<Interface> list{hardware("en0", Kind::wifi, "a4:83:e7:11:22:33"),
                              hardware("en5", Kind::ethernet, "a4:83:e7:11:22:34"),
                              hardware("en9", Kind::ethernet, "a4:83:e7:11:22:35")};
  auto snapshot = Detector::snapshot(list, text, 38551);
  std::vector<quarn::QuarnBootstrapEndpoint> endpoints{{"192.168.1.20", 38551, QuarnBootstrapEndpointSource::auto_},
                                                       {"192.168.1.21", 38551, QuarnBootstrapEndpointSource::auto_},
                                                       {"10.9.9.9", 38551, QuarnBootstrapEndpointSource::auto_}};
  EXPECT_EQ(snapshot.endpoints, endpoints);
  EXPECT_EQ(snapshot.wakeOnLANMACAddress, "02:11:22:33:44:55");
  EXPECT_EQ(snapshot.wakeOnLANBroadcasts, std::vector<std::string>{"192.168.1.255"});
  EXPECT_EQ(snapshot.wakeInterfaceName, "en0");
  EXPECT_EQ(snapshot.wakeInterfaceDisplayName, "en0 display");
  EXPECT_TRUE(snapshot.isWakeInterfaceWiFi);
  EXPECT_TRUE(snapshot.hasWiFiPrivateAddressWarning);

  // The same address written differently is no private address; Ethernet never warns.
  for (auto [kind, current] : {std::pair{Kind::wifi, "A4-83-E7-11-22-33"}, std::pair{Kind::ethernet, "02:11:22:33:44:55"}}) {
    Interface wake = hardware("en0", kind, "a4:83:e7:11:22:33");
    Detector::LiveInterfaces live{{"en0", {current, {"10.0.0.2"}, {"10.0.0.255"}, true}}};
    auto s = Detector::snapshot({wake}, live, 22);
    EXPECT_EQ(s.wakeOnLANMACAddress, current);
    EXPECT_FALSE(s.hasWiFiPrivateAddressWarning);
  }

  // Without a wake interface the endpoints of every interface remain, inactive ones included.
  auto none = Detector::snapshot({hardware("en5", Kind::ethernet, "a4:83:e7:11:22:34")},
                                 "en5: <UP>\n\tinet 10.0.0.7 broadcast 10.0.0.255\n", 9);
  EXPECT_EQ(none.endpoints, (std::vector<quarn::QuarnBootstrapEndpoint>{{"10.0.0.7", 9, QuarnBootstrapEndpointSource::auto_}}));
  EXPECT_TRUE(none.wakeOnLANMACAddress.empty());
  EXPECT_FALSE(none.wakeInterfaceName);
}

TEST(TavrinBootstrapNetworkDetectorTest, ReadsTheSystemInterfaceList) {
  platform::network::NetworkInterfaceInfo lo{"lo", 1, platform::network::NetworkInterfaceKind::loopback, "", "",
                                             {"127.0.0.1"}, {}, true, true, true, false, "unknown"};
  platform::network::NetworkInterfaceInfo eth{"eth0", 2, platform::network::NetworkInterfaceKind::wired,
                                              "02:00:00:00:00:01", "a4:83:e7:00:00:01", {"10.0.0.2"}, {"10.0.0.255"},
                                              true, true, false, true, "up"};
  platform::network::NetworkInterfaceInfo veth{"veth1", 3, platform::network::NetworkInterfaceKind::wired,
                                               "02:00:00:00:00:02", "02:00:00:00:00:02", {}, {}, true, true, false,
                                               false, "up"};
  auto list = Detector::hardwareInterfaces({lo, eth, veth});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "eth0");
  EXPECT_EQ(list[0].kind, Kind::ethernet);
  EXPECT_EQ(list[0].hardwareMACAddress, "a4:83:e7:00:00:01");
  EXPECT_EQ(list[1].kind, Kind::other);
  auto live = Detector::liveInterfaces({lo, eth});
  EXPECT_TRUE(live.at("lo").ipAddresses.empty());
  EXPECT_EQ(live.at("eth0"), (Detector::LiveInterface{"02:00:00:00:00:01", {"10.0.0.2"}, {"10.0.0.255"}, true}));
  // The live machine never makes detect() fail.
  (void)Detector::detect(38551);
}

}  // namespace
}  // namespace tavrin::bootstrap_runtime
