#include "tavrin-connectivity/TavrinPeerAdvertisementMetadata.hpp"

#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <functional>
#include <utility>
#include <vector>

#include "platform/foundation/Json.hpp"
#include "quarn-networking/QuarnTXTRecord.hpp"

namespace tavrin::connectivity::advertisement_metadata_tests {

namespace pf = ::platform::foundation;
namespace pn = ::platform::network;
using Metadata = TavrinPeerAdvertisementMetadata;
using Reason = Metadata::AvailabilityReason;
using media::TavrinStreamColorDepth;
using quarn::QuarnPeerAdvertisement;

QuarnPeerAdvertisement withMetadata(quarn::QuarnMetadata metadata, std::int64_t protocolVersion = 7) {
  return QuarnPeerAdvertisement(protocolVersion, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                std::nullopt, std::nullopt, {}, std::move(metadata));
}

TEST(TavrinPeerAdvertisementMetadata, AnEmptyDictionaryReadsEveryDefault) {
  const auto a = withMetadata({}, 7);
  EXPECT_EQ(Metadata::discoveryProtocolVersion(a), 7);
  EXPECT_EQ(Metadata::minimumDiscoveryProtocolVersion(a), 7);
  EXPECT_EQ(Metadata::controlProtocolVersion(a), 7);
  EXPECT_EQ(Metadata::minimumControlProtocolVersion(a), 7);
  EXPECT_EQ(Metadata::mediaPacketProtocolVersion(a), 7);
  EXPECT_EQ(Metadata::minimumMediaPacketProtocolVersion(a), 7);
  EXPECT_EQ(Metadata::maxStreams(a), 4);
  EXPECT_TRUE(Metadata::acceptingConnections(a));
  EXPECT_EQ(Metadata::availabilityReason(a), Reason::available);
  EXPECT_FALSE(Metadata::vpnAccessEnabled(a));
  EXPECT_TRUE(Metadata::supportsHEVC(a));
  EXPECT_TRUE(Metadata::supportsP3ColorSpace(a));
  EXPECT_EQ(Metadata::supportedColorDepths(a),
            (std::vector{TavrinStreamColorDepth::standard, TavrinStreamColorDepth::pro}));
  EXPECT_FALSE(Metadata::supportsProRes4444(a));
  EXPECT_EQ(Metadata::maxFrameRate(a), 120);
  EXPECT_FALSE(Metadata::operatingSystemName(a));
  EXPECT_FALSE(Metadata::operatingSystemVersion(a));
  EXPECT_FALSE(Metadata::operatingSystemMajorVersion(a));
}

TEST(TavrinPeerAdvertisementMetadata, ValuesReadByTheirRules) {
  struct Case {
    quarn::QuarnMetadata metadata;
    std::function<std::string(const QuarnPeerAdvertisement&)> read;
    std::string expected;
  };
  auto streams = [](const QuarnPeerAdvertisement& a) { return std::to_string(Metadata::maxStreams(a)); };
  auto accepting = [](const QuarnPeerAdvertisement& a) {
    return std::string(Metadata::acceptingConnections(a) ? "1" : "0");
  };
  auto reason = [](const QuarnPeerAdvertisement& a) {
    return std::string(pf::rawValue(Metadata::availabilityReason(a)));
  };
  auto depths = [](const QuarnPeerAdvertisement& a) {
    std::string out;
    for (auto d : Metadata::supportedColorDepths(a))
      out += std::string(out.empty() ? "" : ",") + std::string(pf::rawValue(d));
    return out;
  };
  auto proRes = [](const QuarnPeerAdvertisement& a) {
    return std::string(Metadata::supportsProRes4444(a) ? "1" : "0");
  };
  auto major = [](const QuarnPeerAdvertisement& a) {
    auto v = Metadata::operatingSystemMajorVersion(a);
    return v ? std::to_string(*v) : std::string("none");
  };
  const std::vector<Case> cases{
      {{{"tavrin.max-streams", " 8"}}, streams, "4"},
      {{{"tavrin.max-streams", "+8"}}, streams, "8"},
      {{{"tavrin.max-streams", "+"}}, streams, "4"},
      {{{"tavrin.max-streams", "+-8"}}, streams, "4"},
      {{{"tavrin.max-streams", "99999999999999999999"}}, streams, "4"},
      {{{"tavrin.accepting-connections", "TRUE"}}, accepting, "1"},
      {{{"tavrin.accepting-connections", "off"}}, accepting, "1"},
      {{{"tavrin.accepting-connections", "no"}}, accepting, "0"},
      {{{"tavrin.availability-reason", "maintenance"}, {"tavrin.accepting-connections", "0"}}, reason, "busy"},
      {{{"tavrin.availability-reason", "softwareUpdate"}, {"tavrin.accepting-connections", "1"}},
       reason,
       "softwareUpdate"},
      {{{"tavrin.color-depths", "ultra,standard,ultra"}}, depths, "standard,ultra,ultra"},
      {{{"tavrin.color-depths", "standard, pro"}}, depths, "standard"},
      {{{"tavrin.color-depths", "Pro"}}, depths, "standard,pro"},
      {{{"tavrin.color-depths", ",,"}, {"tavrin.supports-p3", "0"}}, depths, "standard"},
      {{{"tavrin.color-depths", "standard,ultra"}}, proRes, "1"},
      {{{"tavrin.color-depths", "standard,ultra"}, {"tavrin.supports-prores-4444", "maybe"}}, proRes, "0"},
      {{{"tavrin.os.major", " 14 "}}, major, "14"},
      {{{"tavrin.os.major", "14.5"}}, major, "none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.read(withMetadata(c.metadata)), c.expected)
        << c.metadata.begin()->first << "=" << c.metadata.begin()->second;
  }
  const auto control = withMetadata({{"tavrin.protocol.control", "260714"}});
  EXPECT_EQ(Metadata::minimumControlProtocolVersion(control), 260714);
  EXPECT_EQ(Metadata::minimumDiscoveryProtocolVersion(control), 7);
}

TEST(TavrinPeerAdvertisementMetadata, HostAndClientMakersWriteTheirBlocks) {
  const auto id = pf::UUID::random();
  const auto host = Metadata::makeHostAdvertisement(
      id, std::string("key"), std::string("Mac15,3"), std::nullopt, std::nullopt, std::string("studio.local"), false,
      true, {TavrinStreamColorDepth::ultra, TavrinStreamColorDepth::standard}, true);
  utsname names{};
  ASSERT_EQ(::uname(&names), 0);
  const std::string release(names.release);
  const auto& m = host.metadata();
  EXPECT_EQ(m.at("tavrin.os.name"), "macOS");
  EXPECT_EQ(m.at("tavrin.os.major"), release.substr(0, release.find('.')));
  EXPECT_EQ(m.at("tavrin.os.version").substr(0, m.at("tavrin.os.major").size() + 1), m.at("tavrin.os.major") + ".");
  EXPECT_EQ(std::count(m.at("tavrin.os.version").begin(), m.at("tavrin.os.version").end(), '.'), 2);
  EXPECT_EQ(m.at("tavrin.protocol.control"), "260714");
  EXPECT_EQ(m.at("tavrin.protocol.control.minimum"), "260604");
  EXPECT_EQ(m.at("tavrin.accepting-connections"), "0");
  EXPECT_EQ(m.at("tavrin.availability-reason"), "busy");
  EXPECT_EQ(m.at("tavrin.vpn-access"), "1");
  EXPECT_EQ(m.at("tavrin.supports-p3"), "1");
  EXPECT_EQ(m.at("tavrin.color-depths"), "standard,ultra");
  EXPECT_EQ(m.at("tavrin.supports-prores-4444"), "1");
  EXPECT_EQ(m.at("tavrin.max-frame-rate"), "120");
  EXPECT_EQ(m.size(), 18u);
  EXPECT_EQ(host.protocolVersion(), 260604);
  EXPECT_EQ(host.deviceType(), quarn::DeviceType::mac);
  EXPECT_EQ(host.hostName(), std::optional<std::string>("studio.local"));

  const auto plain = Metadata::makeHostAdvertisement(std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                     std::nullopt, std::nullopt, true, false, {}, false);
  EXPECT_EQ(plain.metadata().at("tavrin.supports-p3"), "0");
  EXPECT_EQ(plain.metadata().at("tavrin.color-depths"), "");
  EXPECT_EQ(Metadata::supportedColorDepths(plain), std::vector{TavrinStreamColorDepth::standard});

  const auto client = Metadata::makeClientAdvertisement(id, quarn::DeviceType::iPad, "key",
                                                        {{"tavrin.os.name", "iPadOS"}, {"app.extra", "x"}});
  EXPECT_EQ(client.metadata().at("tavrin.os.name"), "macOS");
  EXPECT_EQ(client.metadata().at("app.extra"), "x");
  EXPECT_EQ(client.metadata().size(), 10u);
  EXPECT_EQ(client.deviceType(), quarn::DeviceType::iPad);
  EXPECT_FALSE(client.hostName());
}

TEST(TavrinPeerAdvertisementMetadata, UpdatersChangeOnlyTheirFields) {
  using Transport = quarn::QuarnDirectTransportAdvertisement;
  using Kind = quarn::QuarnTransportKind;
  const QuarnPeerAdvertisement a(3, pf::UUID::random(), std::string("k"), quarn::DeviceType::mac, std::nullopt,
                                 std::nullopt, std::nullopt, std::nullopt,
                                 {Transport(Kind::tcp, 1, quarn::QuarnDirectPathKind::wired), Transport(Kind::udp, 2)},
                                 {{"x", "y"}});
  const auto ports = Metadata::updatingDirectTransportPorts({{Kind::udp, 9854}, {Kind::tcp, 9853}, {Kind::quic, 0}}, a);
  EXPECT_EQ(ports.directTransports(),
            (std::vector{Transport(Kind::tcp, 9853, quarn::QuarnDirectPathKind::wired), Transport(Kind::udp, 9854)}));
  EXPECT_EQ(ports.metadata(), a.metadata());
  const auto busy = Metadata::updatingAvailability(Reason::softwareUpdate, a);
  EXPECT_EQ(busy.metadata().at("tavrin.accepting-connections"), "0");
  EXPECT_EQ(busy.metadata().at("tavrin.availability-reason"), "softwareUpdate");
  EXPECT_EQ(busy.directTransports(), a.directTransports());
  EXPECT_EQ(Metadata::updatingVPNAccessEnabled(true, a).metadata().at("tavrin.vpn-access"), "1");
  const auto cleared = Metadata::updatingIdentityKeyID(std::nullopt, a);
  EXPECT_FALSE(cleared.identityKeyID());
  EXPECT_EQ(cleared.metadata(), a.metadata());
  EXPECT_EQ(cleared.deviceID(), a.deviceID());
}

TEST(TavrinPeerAdvertisementMetadata, UpdatersPassOnADeviceTypeThisBuildDoesNotKnow) {
  // A peer's advertisement as it came, from a newer build.
  const auto peer = QuarnPeerAdvertisement::fromTXTRecord(
      {{"proto", "3"}, {"did", pf::UUID::random().uuidString()}, {"dt", "headset"}, {"model", "H1"}, {"x", "y"}});
  ASSERT_EQ(peer.deviceType(), quarn::DeviceType::unknown);
  const TavrinLocalNetworkSnapshot network{TavrinNetworkPathKind::wifi, {"24:c0a864000000"}, {}};
  const std::vector<std::pair<const char*, std::function<QuarnPeerAdvertisement(const QuarnPeerAdvertisement&)>>>
      updaters = {
          {"availability", [](const auto& a) { return Metadata::updatingAvailability(Reason::available, a); }},
          {"vpn access", [](const auto& a) { return Metadata::updatingVPNAccessEnabled(true, a); }},
          {"identity key", [](const auto& a) { return Metadata::updatingIdentityKeyID(std::string("k2"), a); }},
          {"ports",
           [](const auto& a) {
             return Metadata::updatingDirectTransportPorts({{quarn::QuarnTransportKind::tcp, 9853}}, a);
           }},
          {"network context", [&](const auto& a) { return Metadata::updatingLocalNetworkContext(network, a); }},
          {"hints",
           [&](const auto& a) {
             return Metadata::updatingLocalEndpointHints({pn::EndpointHost::ipv4(*pn::IPv4Address::parse("10.0.0.5"))},
                                                         network, pf::Date::now(), a);
           }},
          {"merged hints", [](const auto& a) { return Metadata::mergingLocalEndpointHints(a, a); }},
      };
  for (const auto& [name, update] : updaters) {
    SCOPED_TRACE(name);
    const auto updated = update(peer);
    EXPECT_EQ(updated.toTXTRecord().at("dt"), "headset");
    EXPECT_EQ(updated.toJson().at("deviceType"), "headset");
    EXPECT_EQ(updated.modelIdentifier(), peer.modelIdentifier());
  }
}

TEST(TavrinPeerAdvertisementMetadata, AdvertisedBonjourHostName) {
  EXPECT_EQ(Metadata::advertisedBonjourHostName("Studio Mac"), std::optional<std::string>("Studio-Mac.local"));
  EXPECT_EQ(Metadata::advertisedBonjourHostName("   "), std::nullopt);
  EXPECT_EQ(Metadata::advertisedBonjourHostName(" host.example.org\n"), std::optional<std::string>("host.example.org"));
  const auto machine = Metadata::advertisedBonjourHostName();
  ASSERT_TRUE(machine);
  EXPECT_NE(machine->find('.'), std::string::npos);
}

// Hints.

const auto now = pf::Date::fromTimeIntervalSince1970(1'800'000'000.5);

TavrinLocalNetworkEndpointHint hint(std::vector<std::string> wifi, std::string host, double ageSeconds,
                                    std::vector<std::string> wired = {}) {
  return {TavrinLocalNetworkSignatureContext(std::move(wifi), std::move(wired)),
          {std::move(host)},
          now.addingTimeInterval(-ageSeconds)};
}

QuarnPeerAdvertisement withHints(const std::vector<TavrinLocalNetworkEndpointHint>& hints) {
  quarn::QuarnMetadata m;
  if (auto value = Metadata::encodedLocalEndpointHints(hints)) m["tavrin.net.lan-hints"] = *value;
  return withMetadata(m);
}

std::vector<std::string> hostsOf(const std::vector<TavrinLocalNetworkEndpointHint>& hints) {
  std::vector<std::string> out;
  for (const auto& h : hints) out.push_back(h.hosts().empty() ? "" : h.hosts().front());
  return out;
}

TEST(TavrinLocalNetworkEndpointHints, PruningKeepsTheNewestFreshDistinctNetworks) {
  const auto expiry = Metadata::localEndpointHintExpiration;
  EXPECT_EQ(hostsOf(Metadata::prunedLocalEndpointHints(
                {hint({"a"}, "10.0.0.1", expiry), hint({"b"}, "10.0.0.2", expiry + 0.001)}, now)),
            std::vector<std::string>{"10.0.0.1"});
  EXPECT_EQ(hostsOf(Metadata::prunedLocalEndpointHints({hint({"a"}, "10.0.0.1", 40), hint({"b"}, "10.0.0.2", 10),
                                                        hint({"c"}, "10.0.0.3", 30), hint({"d"}, "10.0.0.4", 20)},
                                                       now)),
            (std::vector<std::string>{"10.0.0.2", "10.0.0.4", "10.0.0.3"}));
  // Sharing one signature: the newer one stays, whatever else each holds.
  EXPECT_EQ(hostsOf(Metadata::prunedLocalEndpointHints(
                {hint({"a", "x"}, "10.0.0.1", 5), hint({"y"}, "10.0.0.2", 1, {"a"})}, now)),
            std::vector<std::string>{"10.0.0.2"});
  // No signature, or no host after trimming: dropped.
  EXPECT_TRUE(Metadata::prunedLocalEndpointHints({hint({" "}, "10.0.0.1", 1), hint({"a"}, "  ", 1)}, now).empty());
  // Two stored addresses read back as the first.
  TavrinLocalNetworkEndpointHint two(TavrinLocalNetworkSignatureContext({"a"}, {}), {"10.0.0.5", "10.0.0.6"}, now);
  auto read = Metadata::localEndpointHints(withHints({two}), now);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].hosts(), std::vector<std::string>{"10.0.0.5"});
  EXPECT_EQ(read[0].observedAt(), now);
}

TEST(TavrinLocalNetworkEndpointHints, NormalisationRules) {
  TavrinLocalNetworkSignatureContext context({" b ", "a", "b", ""}, {});
  EXPECT_EQ(context.wifiSubnetSignatures(), (std::vector<std::string>{"a", "b"}));
  TavrinLocalNetworkEndpointHint h(context, {"10.0.0.5", " 10.0.0.5 ", ""}, now);
  EXPECT_EQ(h.hosts(), std::vector<std::string>{"10.0.0.5"});
  EXPECT_FALSE(TavrinLocalNetworkSignatureContext().intersects(context));
  EXPECT_TRUE(h.matches(TavrinLocalNetworkSignatureContext({}, {"b"})));
  EXPECT_EQ(TavrinLocalNetworkEndpointHint::fromJson(h.toJson()), h);
}

TEST(TavrinLocalNetworkEndpointHints, UnreadableValuesReadAsNoHints) {
  const std::vector<std::string> values{
      R"({"v":2,"n":[{"w":["a"],"r":[],"a":["10.0.0.1"],"t":1800000000}]})",
      "not json",
      R"({"v":1,"n":[{"w":["a"],"r":[],"a":["10.0.0.1"],"t":1800000000},{"w":["b"],"r":[],"a":["10.0.0.2"]}]})",
  };
  for (const auto& value : values)
    EXPECT_TRUE(Metadata::localEndpointHints(withMetadata({{"tavrin.net.lan-hints", value}}), now).empty()) << value;
  const auto good = withMetadata(
      {{"tavrin.net.lan-hints", R"({"v":1,"extra":0,"n":[{"w":["a"],"r":[],"a":["10.0.0.1"],"t":1800000000}]})"}});
  EXPECT_EQ(hostsOf(Metadata::localEndpointHints(good, now)), std::vector<std::string>{"10.0.0.1"});
}

TEST(TavrinLocalNetworkEndpointHints, UpdatingKeepsOnlyPrivateIPv4AndReplacesTheSameNetwork) {
  const std::vector<pn::EndpointHost> hosts{
      pn::EndpointHost::ipv4(*pn::IPv4Address::parse("192.168.1.20")),
      pn::EndpointHost::ipv4(*pn::IPv4Address::parse("127.0.0.1")),
      pn::EndpointHost::ipv4(*pn::IPv4Address::parse("169.254.3.4")),
      pn::EndpointHost::ipv4(*pn::IPv4Address::parse("8.8.8.8")),
      pn::EndpointHost::ipv6(*pn::IPv6Address::parse("fd00::1")),
      pn::EndpointHost::name("studio.local"),
  };
  const TavrinLocalNetworkSnapshot home{TavrinNetworkPathKind::wifi, {"home"}, {"desk"}};
  const auto older = withHints({hint({"desk"}, "10.0.0.9", 100), hint({"cafe"}, "10.1.0.9", 50)});
  const auto updated = Metadata::updatingLocalEndpointHints(hosts, home, now, older);
  const auto read = Metadata::localEndpointHints(updated, now);
  EXPECT_EQ(hostsOf(read), (std::vector<std::string>{"192.168.1.20", "10.1.0.9"}));
  EXPECT_EQ(read[0].network().wifiSubnetSignatures(), std::vector<std::string>{"home"});
  EXPECT_EQ(Metadata::bestLocalEndpointHost(TavrinLocalNetworkSignatureContext({}, {"desk"}), updated, now),
            std::optional<std::string>("192.168.1.20"));
  EXPECT_EQ(Metadata::bestLocalEndpointHost(TavrinLocalNetworkSignatureContext(), updated, now), std::nullopt);

  // Nothing usable: no new hint, expired ones still go, and with none left the key goes too.
  const auto stale = withHints({hint({"desk"}, "10.0.0.9", 10)});
  const auto later = now.addingTimeInterval(Metadata::localEndpointHintExpiration + 1);
  const auto pruned = Metadata::updatingLocalEndpointHints({hosts[1]}, home, later, stale);
  EXPECT_EQ(pruned.metadata().count("tavrin.net.lan-hints"), 0u);
  const auto noSignatures = Metadata::updatingLocalEndpointHints(hosts, {}, now, stale);
  EXPECT_EQ(hostsOf(Metadata::localEndpointHints(noSignatures, now)), std::vector<std::string>{"10.0.0.9"});
}

TEST(TavrinLocalNetworkEndpointHints, MergingPrefersTheCurrentHintOnATie) {
  const auto current = withHints({hint({"a"}, "10.0.0.1", 5)});
  const auto earlier = withHints({hint({"a"}, "10.0.0.2", 5), hint({"b"}, "10.0.0.3", 9)});
  EXPECT_EQ(hostsOf(Metadata::localEndpointHints(Metadata::mergingLocalEndpointHints(earlier, current, now), now)),
            (std::vector<std::string>{"10.0.0.1", "10.0.0.3"}));
  EXPECT_EQ(Metadata::mergingLocalEndpointHints(std::nullopt, current, now).metadata(), current.metadata());
}

TEST(TavrinLocalNetworkEndpointHints, TheWrittenItemAlwaysFitsOneTXTItem) {
  // Three networks with one Wi-Fi signature each are about 271 bytes with their key.
  const std::vector<TavrinLocalNetworkEndpointHint> three{hint({"24:c0a80100ffffff"}, "192.168.100.200", 1),
                                                          hint({"24:0a000000ffffff"}, "10.100.200.201", 2),
                                                          hint({"24:ac100000ffffff"}, "172.16.100.202", 3)};
  pf::Json full = pf::Json::object();
  full["v"] = 1;
  full["n"] = pf::Json::array();
  for (const auto& h : three)
    full["n"].push_back({{"w", h.network().wifiSubnetSignatures()},
                         {"r", pf::Json::array()},
                         {"a", h.hosts()},
                         {"t", h.observedAt().timeIntervalSince1970()}});
  ASSERT_GT(std::string("tavrin.net.lan-hints=").size() + pf::encodeJson(full).size(), 255u);

  const auto value = Metadata::encodedLocalEndpointHints(three);
  ASSERT_TRUE(value);
  EXPECT_LE(std::string("tavrin.net.lan-hints=").size() + value->size(), 255u);
  EXPECT_NO_THROW((void)quarn::networking::QuarnTXTRecord::Entry::fromString("tavrin.net.lan-hints", *value));
  // The oldest went.
  EXPECT_EQ(hostsOf(Metadata::localEndpointHints(withMetadata({{"tavrin.net.lan-hints", *value}}), now)),
            (std::vector<std::string>{"192.168.100.200", "10.100.200.201"}));
  // One hint too long on its own leaves the key out.
  const std::string longSignature(240, 's');
  EXPECT_FALSE(Metadata::encodedLocalEndpointHints({hint({longSignature}, "10.0.0.1", 1)}));
  const auto updated =
      Metadata::updatingLocalEndpointHints({pn::EndpointHost::ipv4(*pn::IPv4Address::parse("10.0.0.1"))},
                                           {TavrinNetworkPathKind::wifi, {longSignature}, {}}, now, withMetadata({}));
  EXPECT_EQ(updated.metadata().count("tavrin.net.lan-hints"), 0u);
}

TEST(TavrinLocalNetworkEndpointHints, AdvertisedNetworkContext) {
  const TavrinLocalNetworkSnapshot snapshot{TavrinNetworkPathKind::wifi, {"b", "a"}, {}};
  const auto written = Metadata::updatingLocalNetworkContext(snapshot, withMetadata({{"tavrin.net.wired", "old"}}));
  EXPECT_EQ(written.metadata().at("tavrin.net.wifi"), "b,a");
  EXPECT_EQ(written.metadata().count("tavrin.net.wired"), 0u);
  const auto read = Metadata::advertisedLocalNetworkContext(withMetadata({{"tavrin.net.wifi", " b , a,, a "}}));
  EXPECT_EQ(read.wifiSubnetSignatures, (std::vector<std::string>{"a", "a", "b"}));
  EXPECT_TRUE(read.wiredSubnetSignatures.empty());
  EXPECT_EQ(localIdentitySnapshot({"kid", {1, 2}}).keyID, "kid");
}

}  // namespace tavrin::connectivity::advertisement_metadata_tests
