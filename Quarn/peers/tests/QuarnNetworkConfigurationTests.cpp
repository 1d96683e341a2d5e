#include "Quarn/peers/QuarnNetworkConfiguration.hpp"

#include <gtest/gtest.h>

#include "Quarn/peers/QuarnTransportKindConversion.hpp"
#include "platform/foundation/Json.hpp"

namespace {

using namespace std::chrono_literals;
using quarn::QuarnDirectConnectionPolicy;
using quarn::QuarnDirectPathKind;
using quarn::QuarnNetworkConfiguration;
using quarn::QuarnTransportKind;
using quarn::networking::QuarnNetworkServiceClass;

QuarnNetworkConfiguration full(QuarnNetworkConfiguration::Duration handshake, std::int64_t count) {
  return QuarnNetworkConfiguration("_x._tcp", 1, 2, 3, 4, 1400, false, false, true, {QuarnTransportKind::tcp},
                                   QuarnDirectConnectionPolicy::defaultPolicy(), QuarnNetworkServiceClass::signaling,
                                   handshake, 120s, count, count, count, count, count, count, count, count, count);
}

TEST(QuarnNetworkConfigurationTest, Defaults) {
  auto config = QuarnNetworkConfiguration::defaultConfiguration();
  EXPECT_EQ(config.serviceType, "_quarn-default._tcp");
  EXPECT_EQ(config.controlPort, 0);
  EXPECT_FALSE(config.overlayProbePort.has_value());
  EXPECT_EQ(config.maxPacketSize, 1200);
  EXPECT_TRUE(config.enableBonjour);
  EXPECT_FALSE(config.requireEncryptedMediaOnLocalNetwork);
  EXPECT_EQ(config.enabledDirectTransports.size(), 3u);
  EXPECT_EQ(config.directConnectionPolicy, QuarnDirectConnectionPolicy::defaultPolicy());
  EXPECT_EQ(config.backendDirectDatagramServiceClass, QuarnNetworkServiceClass::interactiveVideo);
  EXPECT_EQ(config.authenticatedSessionHandshakeTimeout, 10s);
  EXPECT_EQ(config.authenticatedSessionTrustTimeout, 120s);
  EXPECT_EQ(config.maxPendingAuthenticatedSessions, 32);
  EXPECT_EQ(config.maximumConcurrentStreamsPerSession, 256);
  EXPECT_EQ(config.maximumBufferedIncomingBytesPerStream, 64 << 20);
  EXPECT_EQ(config.maximumBufferedIncomingPayloadsPerStream, 256);
  EXPECT_EQ(config.maximumBufferedIncomingBytesPerSession, 256 << 20);
  EXPECT_EQ(config.maximumBufferedIncomingPayloadsPerSession, 4096);
  EXPECT_EQ(config.maximumActiveAuthenticatedSessions, 32);
  EXPECT_EQ(config.maximumBufferedIncomingBytesPerNode, 512 << 20);
  EXPECT_EQ(config.maximumBufferedIncomingPayloadsPerNode, 8192);
  EXPECT_EQ(quarn::QuarnMessageLimits::maxFrameBytes, 33'554'437);
}

TEST(QuarnNetworkConfigurationTest, FullInitialiserClampsOnlyTimeoutsAndCounts) {
  struct Row {
    QuarnNetworkConfiguration::Duration given;
    QuarnNetworkConfiguration::Duration stored;
    std::int64_t count;
    std::int64_t storedCount;
  };
  const Row rows[] = {{0ns, 1ms, 0, 1}, {-5s, 1ms, -5, 1}, {999us, 1ms, 1, 1}, {1ms, 1ms, 2, 2}, {10s, 10s, 32, 32}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.given.count());
    auto config = full(row.given, row.count);
    EXPECT_EQ(config.authenticatedSessionHandshakeTimeout, row.stored);
    EXPECT_EQ(config.maxPendingAuthenticatedSessions, row.storedCount);
    EXPECT_EQ(config.maximumBufferedIncomingPayloadsPerNode, row.storedCount);
  }
  auto config = full(1s, 5);
  config.maximumActiveAuthenticatedSessions = 0;  // later assignments are stored unchanged
  EXPECT_EQ(config.maximumActiveAuthenticatedSessions, 0);
  EXPECT_EQ(config.overlayProbePort, 4);
}

TEST(QuarnNetworkConfigurationTest, ShortFormTakesDefaultsForTheRest) {
  QuarnNetworkConfiguration config("_x._tcp", 1, 2, 3, std::nullopt, 1200, true, true, false,
                                   {QuarnTransportKind::udp}, QuarnNetworkServiceClass::bestEffort);
  EXPECT_FALSE(config.overlayProbePort.has_value());
  EXPECT_EQ(config.directConnectionPolicy, QuarnDirectConnectionPolicy::defaultPolicy());
  EXPECT_EQ(config.authenticatedSessionTrustTimeout, 120s);
  EXPECT_EQ(config.maximumBufferedIncomingBytesPerNode, 536'870'912);
}

TEST(QuarnDirectConnectionPolicyTest, EqualityIsOrderSensitive) {
  auto a = QuarnDirectConnectionPolicy::defaultPolicy();
  auto b = a;
  b.preferredTransportOrder = {QuarnTransportKind::tcp, QuarnTransportKind::udp};
  EXPECT_NE(a, b);
  EXPECT_EQ(a.preferredLocalPathOrder,
            (std::vector<QuarnDirectPathKind>{QuarnDirectPathKind::wired, QuarnDirectPathKind::wifi,
                                              QuarnDirectPathKind::awdl, QuarnDirectPathKind::other}));
  std::hash<QuarnDirectConnectionPolicy> hash;
  EXPECT_EQ(hash(a), hash(QuarnDirectConnectionPolicy::defaultPolicy()));
  EXPECT_EQ(quarn::directPathKindFromRawValue("WiFi"), std::nullopt);
  EXPECT_THROW((void)quarn::directPathKindFromJson(platform::foundation::Json("ethernet")),
               platform::foundation::JsonDecodingError);
}

TEST(QuarnDirectConnectionPolicyTest, PrefersTheListWithTheBetterBestTransport) {
  using quarn::QuarnDirectTransportAdvertisement;
  using Kind = QuarnTransportKind;
  using Path = QuarnDirectPathKind;
  using List = std::vector<QuarnDirectTransportAdvertisement>;
  const auto policy = QuarnDirectConnectionPolicy::defaultPolicy();
  struct Row {
    const char* name;
    List lhs;
    List rhs;
    bool preferred;
  };
  const std::vector<Row> rows = {
      {"a transport over none", {{Kind::tcp, 9, Path::other}}, {}, true},
      {"none over a transport", {}, {{Kind::tcp, 9, Path::other}}, false},
      {"neither has one", {}, {}, false},
      {"the best entry decides, not the first",
       {{Kind::tcp, 9, Path::wifi}, {Kind::udp, 9, Path::wired}},
       {{Kind::udp, 9, Path::wifi}},
       true},
      {"equal bests: neither", {{Kind::udp, 9, Path::wired}}, {{Kind::udp, 9, Path::wired}}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(policy.prefers(row.lhs, row.rhs), row.preferred);
  }
  // A kind the policy leaves out ranks after every listed one.
  auto tcpOnly = policy;
  tcpOnly.preferredTransportOrder = {Kind::tcp};
  auto best = tcpOnly.best({{Kind::udp, 1, Path::wired}, {Kind::tcp, 9, Path::wired}});
  ASSERT_TRUE(best);
  EXPECT_EQ(best->transportKind, Kind::tcp);
  EXPECT_FALSE(policy.best({}).has_value());
}

TEST(QuarnTransportKindConversionTest, RoundTripsEveryCase) {
  for (auto kind : quarn::allQuarnTransportKinds) {
    SCOPED_TRACE(quarn::rawValue(kind));
    auto portable = quarn::networkTransportKind(kind);
    EXPECT_EQ(quarn::transportKind(portable), kind);
    EXPECT_EQ(quarn::networking::rawValue(portable), quarn::rawValue(kind));
  }
}

}  // namespace
