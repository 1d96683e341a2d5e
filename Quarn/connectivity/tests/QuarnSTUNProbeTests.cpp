#include "Quarn/connectivity/QuarnSTUNProbe.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ConnectivityTestSupport.hpp"
#include "platform/concurrency/Task.hpp"
#include "test-support/TestSupport.hpp"

using namespace std::chrono_literals;
using quarn::QuarnNATType;
using quarn::QuarnSTUNProbeResult;
using quarn::QuarnSTUNSettings;
using quarn::testing::CoturnServer;
using quarn::testing::freeUdpPort;
using quarn::testing::StunResponder;
using quarn::testing::stunTestAddress;
namespace QuarnSTUNProbe = quarn::QuarnSTUNProbe;

namespace {

QuarnSTUNProbeResult probe(const std::string& host, std::uint16_t port, std::optional<std::uint16_t> localPort,
                           std::chrono::milliseconds timeout = 1000ms) {
  return testsupport::runAwaitable(QuarnSTUNProbe::run(host, port, localPort, timeout));
}

}  // namespace

TEST(QuarnSTUNProbeTests, CoturnReportsTheProbesOwnPortAndAStoppedServerTimesOut) {
  CoturnServer server(stunTestAddress(1), 3478);
  ASSERT_TRUE(server.isReady());
  const auto localPort = freeUdpPort();
  auto result = probe(server.address, server.port, localPort);
  ASSERT_TRUE(result.reachable) << result.failureReason.value_or("");
  EXPECT_EQ(result.mappedPort, localPort);
  EXPECT_EQ(result.mappedAddress.value_or("").rfind("127.", 0), 0u);
  EXPECT_EQ(result.failureReason, std::nullopt);

  auto anyPort = probe(server.address, server.port, std::nullopt);
  EXPECT_TRUE(anyPort.reachable);
  EXPECT_NE(anyPort.mappedPort.value_or(0), 0);

  server.stop();
  const auto before = std::chrono::steady_clock::now();
  auto silent = probe(server.address, server.port, localPort, 300ms);
  EXPECT_EQ(silent, QuarnSTUNProbeResult::failure("timeout"));
  EXPECT_GE(std::chrono::steady_clock::now() - before, 290ms);
}

TEST(QuarnSTUNProbeTests, EveryReplyOfTheResponderGivesItsResult) {
  struct Case {
    const char* mode;
    std::optional<std::string> failure;  // none: a success with the sender's own port
  };
  const std::vector<Case> cases = {
      {"xor", std::nullopt},
      {"mapped", std::nullopt},
      {"bad-family-first", std::nullopt},
      {"short-ipv4-first", std::nullopt},
      {"trailing", std::nullopt},
      {"error-response", "invalid_stun_response"},
      {"wrong-cookie", "invalid_stun_response"},
      {"wrong-transaction", "invalid_stun_response"},
      {"short", "invalid_stun_response"},
      {"length-overrun", "invalid_stun_response"},
      {"no-attributes", "invalid_stun_response"},
      {"attribute-overrun", "invalid_stun_response"},
      {"empty", "receive_failed:empty"},
      {"silent", "timeout"},
  };
  std::string modes;
  for (const auto& c : cases) modes += std::string(modes.empty() ? "" : ",") + c.mode;
  StunResponder responder(stunTestAddress(2), 0, modes);
  for (const auto& c : cases) {
    auto result = probe(responder.address, responder.port, std::nullopt, 300ms);
    const auto senderPort = responder.nextRequestPort();
    ASSERT_NE(senderPort, 0) << c.mode << ": the request was not a bare binding request";
    if (c.failure) {
      EXPECT_EQ(result, QuarnSTUNProbeResult::failure(*c.failure)) << c.mode;
    } else {
      EXPECT_TRUE(result.reachable) << c.mode << ": " << result.failureReason.value_or("");
      EXPECT_EQ(result.mappedPort, senderPort) << c.mode;
      EXPECT_EQ(result.mappedAddress.value_or("").rfind("127.", 0), 0u) << c.mode;
    }
  }
}

TEST(QuarnSTUNProbeTests, TheSampleResponsesGiveTheirAddressesAndAMappedAddressBeforeTheXorOneWins) {
  StunResponder responder(stunTestAddress(3), 0, "rfc5769-ipv4,rfc5769-ipv6,mapped-before-xor");
  EXPECT_EQ(probe(responder.address, responder.port, std::nullopt), QuarnSTUNProbeResult::success("192.0.2.1", 32853));
  EXPECT_EQ(probe(responder.address, responder.port, std::nullopt),
            QuarnSTUNProbeResult::success("2001:db8:1234:5678:11:2233:4455:6677", 32853));
  EXPECT_EQ(probe(responder.address, responder.port, std::nullopt), QuarnSTUNProbeResult::success("192.0.2.7", 1111));
}

TEST(QuarnSTUNProbeTests, ABadNameOrAPortThatNamesNoServerFailsWithoutSending) {
  auto badName = probe("bad..name", 3478, std::nullopt);
  EXPECT_FALSE(badName.reachable);
  EXPECT_EQ(badName.failureReason.value_or("").rfind("connection_failed:", 0), 0u) << *badName.failureReason;
  EXPECT_EQ(badName.mappedAddress, std::nullopt);
  EXPECT_EQ(probe("127.0.0.1", 0, std::nullopt), QuarnSTUNProbeResult::failure("invalid_port"));
  EXPECT_FALSE(probe("", 3478, std::nullopt).reachable);
}

// Cancelling the caller does not cut the probe short: it still reports the reply.
TEST(QuarnSTUNProbeTests, TheCallersCancellationDoesNotShortenAProbe) {
  StunResponder responder(stunTestAddress(4), 0, "xor");
  auto task = platform::concurrency::spawnTask(
      [&responder]() { return QuarnSTUNProbe::run(responder.address, responder.port, std::nullopt, 2000ms); });
  task.cancel();
  EXPECT_TRUE(task.get().reachable);
}

TEST(QuarnSTUNProbeTests, NATTypeDetectionComparesTheMappedPortsOfBothServers) {
  const auto primaryAddress = stunTestAddress(11);
  const auto secondaryAddress = stunTestAddress(12);
  const QuarnSTUNSettings settings{primaryAddress, secondaryAddress};
  auto detect = [&](std::chrono::milliseconds timeout = 1000ms) {
    return testsupport::runAwaitable(QuarnSTUNProbe::detectNATType(freeUdpPort(), timeout, settings));
  };
  {
    CoturnServer primary(primaryAddress, QuarnSTUNSettings::primarySTUNPort);
    CoturnServer secondary(secondaryAddress, QuarnSTUNSettings::secondarySTUNPort);
    ASSERT_TRUE(primary.isReady() && secondary.isReady());
    EXPECT_EQ(detect(), QuarnNATType::endpointIndependent);
  }
  {
    // The same port at two different addresses is still one mapping.
    StunResponder primary(primaryAddress, QuarnSTUNSettings::primarySTUNPort, "rfc5769-ipv4");
    StunResponder secondary(secondaryAddress, QuarnSTUNSettings::secondarySTUNPort, "rfc5769-ipv6");
    EXPECT_EQ(detect(), QuarnNATType::endpointIndependent);
  }
  {
    StunResponder primary(primaryAddress, QuarnSTUNSettings::primarySTUNPort, "xor=40001");
    StunResponder secondary(secondaryAddress, QuarnSTUNSettings::secondarySTUNPort, "xor=40002");
    EXPECT_EQ(detect(), QuarnNATType::symmetric);
  }
  {
    StunResponder primary(primaryAddress, QuarnSTUNSettings::primarySTUNPort, "xor");
    StunResponder secondary(secondaryAddress, QuarnSTUNSettings::secondarySTUNPort, "silent");
    EXPECT_EQ(detect(300ms), QuarnNATType::unknown);
  }
}

// With no servers configured, nothing is probed: the answer is unknown at once.
TEST(QuarnSTUNProbeTests, NoConfiguredServerMeansUnknownWithoutAProbe) {
  EXPECT_EQ(QuarnSTUNSettings::current().primarySTUNHost, "");
  EXPECT_EQ(QuarnSTUNSettings::current().secondarySTUNHost, "");
  const auto localPort = freeUdpPort();
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(testsupport::runAwaitable(QuarnSTUNProbe::detectNATType(localPort, 5000ms)), QuarnNATType::unknown);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2500ms);  // a probe would wait its 5 s
}
