#include <gtest/gtest.h>

#include "platform/foundation/Text.hpp"
#include "tavrin-connectivity/TavrinEndpointClassifier.hpp"
#include "tavrin-connectivity/TavrinLocalNetworkSnapshot.hpp"
#include "tavrin-connectivity/TavrinNetworkPathClassifier.hpp"

namespace tavrin::connectivity {
namespace {

using Class = TavrinEndpointClass;
using Kind = TavrinNetworkPathKind;
namespace pc = TavrinNetworkPathClassifier;

TEST(TavrinEndpointClassifier, ClassifiesAddressesAndNames) {
  const std::string magic = "mac" + std::string(TavrinEndpointClassifier::overlayDNSNameSuffix);
  const std::string label = "tavrin-overlay";
  struct Case {
    std::string text;
    Class expected;
  };
  const Case cases[] = {
      {"100.64.0.1", Class::tailscaleIPv4},
      {"100.128.0.1", Class::unknown},
      {"8.8.8.8", Class::unknown},
      {"172.31.255.255", Class::privateLAN},
      {"172.32.0.1", Class::unknown},
      {"10.1.2.3", Class::privateLAN},
      {"169.254.3.4", Class::privateLAN},
      {"127.0.0.1", Class::privateLAN},
      {"  [fd7a:115c:a1e0::5] ", Class::tailscaleIPv6},
      {"fd7a:115c:a1e1::5", Class::privateLAN},
      {"::1", Class::privateLAN},
      {"::", Class::publicIPv6},
      {"2001:db8::1", Class::publicIPv6},
      {"fe80::1", Class::privateLAN},
      {"fec0::1", Class::publicIPv6},
      {"ff02::1", Class::publicIPv6},
      {"::ffff:10.0.0.1", Class::publicIPv6},
      {"Office-Mac.LOCAL", Class::bonjour},
      {"mymac", Class::bonjour},
      {"example.com", Class::unknown},
      {magic, Class::tailscaleMagicDNS},
      {"MAC.TAVRIN-OVERLAY.NET", Class::tailscaleMagicDNS},
      {"host." + label + ".other.example", Class::tailscaleMagicDNS},
      {"", Class::unknown},
      {" \n\t", Class::unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TavrinEndpointClassifier::classifyHostname(c.text), c.expected);
  }
  // A host given as a name that is a literal address follows the address rules.
  EXPECT_EQ(TavrinEndpointClassifier::classify(platform::network::EndpointHost::name("192.168.1.2")), Class::privateLAN);
  EXPECT_EQ(TavrinEndpointClassifier::classify(
                platform::network::EndpointHost::ipv4(*platform::network::IPv4Address::parse("100.100.1.1"))),
            Class::tailscaleIPv4);
  EXPECT_EQ(fromRawValue<TavrinEndpointClass>("privateLAN"), Class::privateLAN);
  EXPECT_FALSE(fromRawValue<TavrinEndpointClass>("PrivateLAN"));
}

TEST(TavrinNetworkPathClassifier, ClassifiesPaths) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    TavrinPathInterfaceTypes types;
    std::optional<std::string> local;
    std::optional<std::string> remote;
    Kind expected;
  };
  const Case cases[] = {
      {"wifi en0", {"en0"}, {.usesWiFi = true}, {}, {}, Kind::wifi},
      {"wifi beside overlay", {"en0", "utun3"}, {.usesWiFi = true}, {}, {}, Kind::wifi},
      {"overlay address", {"en0", "utun3"}, {.usesWiFi = true}, "100.100.1.2:9853", {}, Kind::vpn},
      {"only overlay", {"utun3"}, {.usesOther = true}, {}, {}, Kind::vpn},
      {"awdl endpoint", {"en0"}, {.usesWiFi = true}, {}, "fe80::1%awdl0:9853", Kind::awdl},
      {"ncm", {"anpi0"}, {.usesWiFi = true}, {}, {}, Kind::wired},
      {"awdl", {"awdl0"}, {.usesWiFi = true}, {}, {}, Kind::awdl},
      {"llw", {"llw0"}, {.usesWiFi = true}, {}, {}, Kind::wifi},
      {"bridge", {"bridge0", "en5"}, {.usesWired = true}, {}, {}, Kind::wired},
      {"nothing", {}, {}, {}, {}, Kind::unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto snapshot = pc::classify({.interfaceNames = c.names, .interfaceTypes = c.types, .status = "satisfied",
                                        .localEndpointDescription = c.local, .remoteEndpointDescription = c.remote});
    EXPECT_EQ(snapshot.kind, c.expected);
  }
  const auto awdl = pc::classify({.interfaceNames = {"en0"}, .interfaceTypes = {.usesWiFi = true},
                                  .remoteEndpointDescription = "fe80::1%awdl0:9853"});
  EXPECT_EQ(awdl.interfaceNames, (std::vector<std::string>{"awdl0", "en0"}));
  const auto wifi = pc::classify(
      {.interfaceNames = {"en0"}, .interfaceTypes = {.usesWiFi = true}, .status = "satisfied", .supportsIPv4 = true});
  EXPECT_EQ(wifi.signature, "status=satisfied|kind=wifi|media=" + std::string(rawValue(wifi.mediaProfile)) +
                                "|if=en0|exp=false|con=false|v4=true|v6=false|local=-|remote=-");
  EXPECT_NE(pc::classify({.isConstrained = true}).signature, pc::classify({}).signature);
  EXPECT_NE(pc::classify({}).signature.find("|if=|exp="), std::string::npos);
  EXPECT_EQ(pc::InterfaceSummary::of({"EN0", "Awdl0"}).names, (std::vector<std::string>{"awdl0", "en0"}));
  EXPECT_EQ(pc::interfaceNamesInEndpoints("fe80::1%utun4", "fe80::1%25awdl0"),
            (std::vector<std::string>{"utun4", "awdl0"}));
}

TEST(TavrinNetworkPathClassifier, ClassifiesASessionPathThroughItsEndpointTexts) {
  using quarn::networking::QuarnNetworkEndpoint;
  using quarn::networking::QuarnNetworkHost;
  const struct {
    const char* what;
    QuarnNetworkEndpoint endpoint;
    const char* text;
  } rows[] = {
      {"IPv4 host and port", QuarnNetworkEndpoint::makeHostPort(QuarnNetworkHost("10.0.0.2"), 22), "10.0.0.2:22"},
      {"scoped IPv6 host, no brackets", QuarnNetworkEndpoint::makeHostPort(QuarnNetworkHost("fe80::1%awdl0"), 9853),
       "fe80::1%awdl0:9853"},
      {"service", QuarnNetworkEndpoint::makeService("Host", "_tavrin._tcp", "local."), "Host._tavrin._tcp.local."},
      {"service on an interface", QuarnNetworkEndpoint::makeService("Host", "", "local.", "en0"), "Host.local.@en0"},
      {"only an interface", QuarnNetworkEndpoint::makeService("", "", "", "en1"), "@en1"},
      {"opaque", QuarnNetworkEndpoint::makeOpaque("unix:/tmp/s"), "unix:/tmp/s"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(pc::endpointText(row.endpoint), row.text);
  }
  const quarn::QuarnSessionNetworkPathSnapshot session(
      quarn::QuarnSessionNetworkPathStatus::requiresConnection, {"en0"}, true, false, true, false, true, true, false,
      false, false, QuarnNetworkEndpoint::makeHostPort(QuarnNetworkHost("192.168.1.4"), 5000),
      QuarnNetworkEndpoint::makeHostPort(QuarnNetworkHost("fe80::1%awdl0"), 9853));
  const auto snapshot = pc::classify(session);
  EXPECT_EQ(snapshot, pc::classify({.interfaceNames = {"en0"},
                                    .interfaceTypes = {.usesWiFi = true, .usesWired = true},
                                    .status = "requiresConnection",
                                    .isExpensive = true,
                                    .supportsIPv4 = true,
                                    .localEndpointDescription = "192.168.1.4:5000",
                                    .remoteEndpointDescription = "fe80::1%awdl0:9853"}));
  EXPECT_EQ(snapshot.kind, Kind::awdl);
  EXPECT_EQ(snapshot.status, "requiresConnection");
  EXPECT_TRUE(snapshot.usesWired);
}

TEST(TavrinNetworkPathClassifier, OverlayAddressTest) {
  EXPECT_FALSE(pc::hasOverlayAddress("100.63.1.2"));
  EXPECT_FALSE(pc::hasOverlayAddress("100.128.1.2"));
  EXPECT_FALSE(pc::hasOverlayAddress("100.64.1"));
  // Pieces read as integers whatever their leading zeros.
  EXPECT_TRUE(pc::hasOverlayAddress("00000000000100.064.1.2"));
  EXPECT_TRUE(pc::hasOverlayAddress("100.000000000000127.1.2"));
  EXPECT_FALSE(pc::hasOverlayAddress("00000000000100.0000000000128.1.2"));
  EXPECT_FALSE(pc::hasOverlayAddress(std::nullopt));
  EXPECT_TRUE(pc::hasOverlayAddress("peer at 100.127.0.1:80"));
}

TEST(TavrinNetworkPathClassifier, LocalDefaultRouteKind) {
  struct Case {
    std::vector<std::string> names;
    TavrinPathInterfaceTypes types;
    Kind expected;
  };
  const Case cases[] = {
      {{"en0"}, {.usesWiFi = true}, Kind::wifi},
      {{"utun3"}, {.usesOther = true}, Kind::vpn},
      {{"bridge100", "en0"}, {.usesWiFi = true}, Kind::wired},
      {{"awdl0"}, {.usesWiFi = true}, Kind::awdl},
      {{"awdl0"}, {.usesWired = true}, Kind::wired},
      {{"llw0"}, {.usesOther = true}, Kind::wifi},
      {{"awdl0", "en0"}, {.usesWiFi = true}, Kind::wifi},
      {{"eth0"}, {.usesWired = true}, Kind::wired},
      {{"wwan0"}, {.usesCellular = true}, Kind::cellular},
      {{"lo"}, {.usesLoopback = true}, Kind::loopback},
      {{"utun0", "eth0"}, {}, Kind::vpn},
      {{"x"}, {.usesOther = true}, Kind::other},
      {{}, {}, Kind::unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::foundation::join(c.names, ","));
    EXPECT_EQ(pc::classifyLocalDefaultRouteKind(c.names, c.types), c.expected);
  }
}

TEST(TavrinLocalNetworkSnapshot, UnionOfSignatures) {
  EXPECT_EQ(TavrinLocalNetworkSnapshot::subnetSignatureSet({"24:a", "24:b"}, {"24:b", "16:c"}),
            (std::set<std::string>{"16:c", "24:a", "24:b"}));
  EXPECT_EQ(TavrinLocalNetworkSnapshot{}, (TavrinLocalNetworkSnapshot{TavrinNetworkPathKind::unknown, {}, {}}));
}

}  // namespace
}  // namespace tavrin::connectivity
