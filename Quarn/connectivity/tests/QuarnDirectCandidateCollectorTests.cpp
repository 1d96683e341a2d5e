#include "Quarn/connectivity/QuarnDirectCandidateCollector.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConnectivityTestSupport.hpp"
#include "test-support/TestSupport.hpp"

namespace quarn {
namespace {

using quarn::testing::CoturnServer;
using quarn::testing::freeUdpPort;
using quarn::testing::StunResponder;
using quarn::testing::stunTestAddress;
using Kind = QuarnTransportKind;
using Ports = std::map<Kind, std::uint16_t>;

std::vector<QuarnRemoteCandidate> collectWith(const QuarnNetworkConfiguration& configuration, const Ports& ports,
                                              std::optional<std::string> publicHost, const std::string& stunHost) {
  return testsupport::runAwaitable(
      QuarnDirectCandidateCollector::collect(configuration, ports, std::move(publicHost), {stunHost, ""}));
}

TEST(QuarnDirectCandidateCollector, AStunMappedUdpCandidateFirstThenThePublicTcpHost) {
  const auto stunHost = stunTestAddress(41);
  CoturnServer server(stunHost, QuarnSTUNSettings::primarySTUNPort);
  ASSERT_TRUE(server.isReady());
  auto configuration = QuarnNetworkConfiguration::defaultConfiguration();
  configuration.enabledDirectTransports = {Kind::tcp, Kind::udp};
  configuration.controlPort = 38447;
  const auto udpPort = freeUdpPort();
  auto both = collectWith(configuration, {{Kind::udp, udpPort}, {Kind::tcp, 4000}}, "host.example", stunHost);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].transport, Kind::udp);
  EXPECT_EQ(both[0].port, udpPort);
  EXPECT_EQ(both[0].address.rfind("127.", 0), 0u);
  EXPECT_EQ(both[1], (QuarnRemoteCandidate{Kind::tcp, "host.example", 4000}));

  // Without listening ports the configuration's are used: the control port for tcp.
  configuration.udpPort = freeUdpPort();
  auto fromConfiguration = collectWith(configuration, {}, "", stunHost);
  ASSERT_EQ(fromConfiguration.size(), 2u);
  EXPECT_EQ(fromConfiguration[0].port, configuration.udpPort);
  EXPECT_EQ(fromConfiguration[1], (QuarnRemoteCandidate{Kind::tcp, "", configuration.controlPort}));
}

TEST(QuarnDirectCandidateCollector, WhatLeavesEachCandidateOut) {
  const auto stunHost = stunTestAddress(42);
  StunResponder responder(stunHost, QuarnSTUNSettings::primarySTUNPort, "xor=40001");
  auto configuration = QuarnNetworkConfiguration::defaultConfiguration();
  configuration.enabledDirectTransports = {Kind::tcp, Kind::udp};
  configuration.controlPort = 38447;
  configuration.udpPort = freeUdpPort();
  // A listening port of 0 wins over the configuration's and sends no probe; no public host, no tcp.
  EXPECT_TRUE(collectWith(configuration, {{Kind::udp, 0}}, std::nullopt, stunHost).empty());
  EXPECT_EQ(responder.requestCount(std::chrono::milliseconds(200)), 0);
  // udp not enabled: no probe at all.
  configuration.enabledDirectTransports = {Kind::tcp};
  EXPECT_EQ(collectWith(configuration, {{Kind::tcp, 0}}, "h", stunHost).size(), 0u);
  EXPECT_EQ(responder.requestCount(std::chrono::milliseconds(200)), 0);
  // A STUN server that is not set (or not answering) only leaves the udp candidate out.
  configuration.enabledDirectTransports = {Kind::tcp, Kind::udp};
  auto noStun = collectWith(configuration, {}, "h", "");
  EXPECT_EQ(noStun, (std::vector<QuarnRemoteCandidate>{{Kind::tcp, "h", configuration.controlPort}}));
  // The responder's answer gives the udp candidate.
  auto scripted = collectWith(configuration, {}, std::nullopt, stunHost);
  ASSERT_EQ(scripted.size(), 1u);
  EXPECT_EQ(scripted[0].port, 40001);
}

}  // namespace
}  // namespace quarn
