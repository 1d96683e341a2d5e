#include "tavrin-connectivity/TavrinPeerDescriptors.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "Quarn/session/testing/QuarnLoopbackSessionPair.hpp"
#include "platform/foundation/Json.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopNetworkBackend.hpp"
#include "test-support/TestSupport.hpp"

namespace tavrin::connectivity::peer_descriptors_tests {

namespace pf = ::platform::foundation;
using Adapter = TavrinConnectivityQuarnAdapter;
using Source = TavrinConnectivityTargetSource;
using testsupport::runAwaitable;

std::string decodeError(const std::function<void()>& body) {
  try {
    body();
  } catch (const pf::JsonDecodingError& e) {
    return "failed";
  }
  return "decoded";
}

quarn::QuarnPeerIdentity identityWith(std::optional<std::string> keyID) {
  quarn::QuarnPeerIdentity identity;
  identity.deviceID = pf::UUID::random();
  identity.name = "Studio";
  identity.deviceType = quarn::DeviceType::mac;
  identity.identityKeyID = std::move(keyID);
  identity.endpoint = "10.0.0.2:9853";
  return identity;
}

TEST(TavrinPeerDescriptor, IsMadeFromASessionsPeerAndItsAdvertisement) {
  using Transport = quarn::QuarnDirectTransportAdvertisement;
  const quarn::QuarnPeerAdvertisement advertisement(
      3, std::nullopt, std::string("ad-key"), quarn::DeviceType::mac, std::nullopt, std::nullopt, std::nullopt,
      std::nullopt,
      {Transport(quarn::QuarnTransportKind::tcp, 9853, quarn::QuarnDirectPathKind::awdl),
       Transport(quarn::QuarnTransportKind::udp, 9854, quarn::QuarnDirectPathKind::wired),
       Transport(quarn::QuarnTransportKind::quic, 9855, std::nullopt)},
      {{"tavrin.protocol.discovery", "260604"}});
  const auto withAd = Adapter::peerDescriptor(identityWith(std::nullopt), advertisement, Source::bonjour);
  EXPECT_EQ(withAd.identityKeyID, std::optional<std::string>("ad-key"));
  EXPECT_EQ(withAd.protocolVersion, std::optional<std::int64_t>(260604));
  EXPECT_FALSE(withAd.id.appID);
  const auto json = withAd.toJson();
  EXPECT_EQ(json.at("directTransports"),
            pf::parseJson(R"([{"kind":"tcp","port":9853,"pathKind":"proximityWireless"},)"
                          R"({"kind":"udp","port":9854,"pathKind":"wired"},{"kind":"quic","port":9855}])"));
  EXPECT_EQ(json.at("deviceType"), "mac");
  EXPECT_EQ(json.at("targetSource"), "bonjour");
  EXPECT_EQ(TavrinPeerDescriptor::fromJson(json), withAd);
  // The identity's own key wins; a version that does not read as an integer falls back.
  const quarn::QuarnPeerAdvertisement oddVersion(7, std::nullopt, std::string("ad-key"), std::nullopt, std::nullopt,
                                                 std::nullopt, std::nullopt, std::nullopt, {},
                                                 {{"tavrin.protocol.discovery", " 260604"}});
  const auto own = Adapter::peerDescriptor(identityWith("own"), oddVersion, Source::manual);
  EXPECT_EQ(own.identityKeyID, std::optional<std::string>("own"));
  EXPECT_EQ(own.protocolVersion, std::optional<std::int64_t>(7));
  // Without an advertisement: no version, no transports, and a key only from the identity.
  const auto bare = Adapter::peerDescriptor(identityWith(std::nullopt), std::nullopt, Source::unknown);
  EXPECT_TRUE(bare.directTransports.empty());
  EXPECT_FALSE(bare.protocolVersion);
  EXPECT_FALSE(bare.toJson().contains("identityKeyID"));
  EXPECT_FALSE(bare.toJson().contains("protocolVersion"));
}

TEST(TavrinHostDescriptor, KeepsAbsentOptionalsAbsentAndRequiresItsPeer) {
  const auto peer = Adapter::peerDescriptor(identityWith("k"), std::nullopt, Source::rememberedDirectEndpoint);
  const auto host = TavrinHostDescriptor::fromJson(pf::Json{{"peer", peer.toJson()}});
  EXPECT_EQ(host.id(), peer.id);
  EXPECT_FALSE(host.sessionAvailability);
  EXPECT_FALSE(host.acceptsNewConnections);
  EXPECT_FALSE(host.allowsRemoteAccess);
  EXPECT_EQ(decodeError([] {
              (void)TavrinHostDescriptor::fromJson(pf::Json{{"acceptsNewConnections", true}});
            }),
            "failed");
  const TavrinHostDescriptor full{peer, wire::TavrinHostSessionAvailability::credentialsRequired, false, true};
  EXPECT_EQ(TavrinHostDescriptor::fromJson(full.toJson()), full);
  EXPECT_EQ(full.toJson().at("sessionAvailability"), "credentialsRequired");
}

TEST(TavrinTransportPathSnapshot, CodesItsRequiredKeysAndSaturatesItsDropTotal) {
  EXPECT_EQ((TavrinConnectivityDropCounts{1, 2, 3, 4, 5}.total()), 15u);
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ((TavrinConnectivityDropCounts{max, 1, 0, 0, 0}.total()), max);
  EXPECT_EQ((TavrinConnectivityDropCounts{max - 1, 1, 0, 0, 0}.total()), max);
  EXPECT_EQ((TavrinConnectivityDropCounts{max / 2, max / 2, max / 2, 0, 0}.total()), max);
  TavrinTransportPathSnapshot snapshot;
  snapshot.interfaceNames = {"en0"};
  snapshot.usableDatagramSize = 1200;
  snapshot.queueDwellP95Ms = 2.5;
  snapshot.dropCounts.closed = 3;
  auto json = snapshot.toJson();
  EXPECT_EQ(TavrinTransportPathSnapshot::fromJson(json), snapshot);
  json["usableDatagramSize"] = nullptr;
  EXPECT_FALSE(TavrinTransportPathSnapshot::fromJson(json).usableDatagramSize);
  json["dropCounts"].erase("closed");
  EXPECT_EQ(decodeError([&] { (void)TavrinTransportPathSnapshot::fromJson(json); }), "failed");
  EXPECT_EQ(Adapter::datagramServiceClass("interactive-video"), TavrinDatagramServiceClass::interactiveVideo);
  EXPECT_EQ(Adapter::datagramServiceClass("interactiveVideo"), std::nullopt);
  EXPECT_EQ(Adapter::datagramServiceClass(std::nullopt), std::nullopt);
}

TEST(TavrinTransportPathSnapshot, IsMadeFromARealSessionsPathAndContext) {
  auto backend = std::make_shared<quarn::eventloop::QuarnEventLoopNetworkBackend>();
  for (const auto kind : {quarn::networking::QuarnTransportKind::tcp, quarn::networking::QuarnTransportKind::udp}) {
    auto pair = quarn::testing::QuarnLoopbackSessionPair::connectReady(backend, kind);
    const auto path = runAwaitable(pair.initiator->pathSnapshot());
    const auto context = runAwaitable(pair.initiator->context());
    ASSERT_TRUE(path && context);
    const auto selected = Adapter::transportKind(context->transportKind);
    const auto snapshot = Adapter::transportPathSnapshot(path, context, selected, Source::manual);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->interfaceNames, path->interfaceNames);
    EXPECT_EQ(snapshot->usesLoopback, path->usesLoopback);
    EXPECT_EQ(snapshot->targetSource, Source::manual);
    EXPECT_EQ(snapshot->selectedTransport, selected);
    EXPECT_EQ(snapshot->receiveSemantics, context->transportDiagnostics.receiveSemantics);
    EXPECT_EQ(snapshot->usableDatagramSize, context->transportDiagnostics.usableDatagramSize);
    EXPECT_EQ(snapshot->dropCounts, TavrinConnectivityDropCounts{});
    EXPECT_FALSE(snapshot->queuedBytes);
    // Still in its handshake: nothing from a context.
    const auto early = Adapter::transportPathSnapshot(path, std::nullopt, std::nullopt, Source::bonjour);
    EXPECT_FALSE(early->receiveSemantics || early->serviceClass || early->usableDatagramSize);
    EXPECT_FALSE(Adapter::transportPathSnapshot(std::nullopt, context, selected, Source::manual));
    pair.cancel();
  }
}

}  // namespace tavrin::connectivity::peer_descriptors_tests
