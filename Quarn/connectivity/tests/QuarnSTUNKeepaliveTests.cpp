#include "Quarn/connectivity/QuarnSTUNKeepalive.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ConnectivityTestSupport.hpp"
#include "Quarn/foundation/tests/RecordingSink.hpp"
#include "platform/concurrency/Task.hpp"
#include "test-support/TestSupport.hpp"

using namespace std::chrono_literals;
using quarn::QuarnSTUNKeepalive;
using quarn::QuarnSTUNProbeResult;
using quarn::testing::freeUdpPort;
using quarn::testing::RecordingSink;
using quarn::testing::RegisteredSink;
using quarn::testing::StunResponder;
using quarn::testing::stunTestAddress;

namespace {

constexpr auto keepaliveInterval = 30ms;

std::vector<std::string> driftMessages(RecordingSink& sink) {
  std::lock_guard guard(sink.lock);
  std::vector<std::string> found;
  for (const auto& event : sink.logs) {
    auto at = event.message.find("STUN keepalive mapping drifted: ");
    if (at != std::string::npos) found.push_back(event.message.substr(at));
  }
  return found;
}

}  // namespace

// Ports 1000 and 2000 (a drift), a failure, 3000 (no drift across the
// failure), 32853 (a drift), then 32853 at another address (no drift).
TEST(QuarnSTUNKeepaliveTests, OnlyAPortChangeBetweenTwoSuccessesInARowIsADrift) {
  RegisteredSink<RecordingSink> recorder;
  StunResponder responder(stunTestAddress(1), 0, "xor=1000,xor=2000,empty,xor=3000,rfc5769-ipv4,rfc5769-ipv6");
  auto keepalive = QuarnSTUNKeepalive::make(freeUdpPort(), responder.address, responder.port, keepaliveInterval);
  auto first = testsupport::runAwaitable(keepalive->start());
  EXPECT_EQ(first.mappedPort, 1000);
  EXPECT_TRUE(testsupport::eventually([&] { return responder.requestCount(); }, ::testing::Ge(7)));
  EXPECT_TRUE(testsupport::eventually([&] { return driftMessages(*recorder.sink).size(); }, ::testing::Ge(2)));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(driftMessages(*recorder.sink), (std::vector<std::string>{"STUN keepalive mapping drifted: 1000 -> 2000",
                                                                     "STUN keepalive mapping drifted: 3000 -> 32853"}));
  EXPECT_EQ(keepalive->latestResult(), QuarnSTUNProbeResult::success("2001:db8:1234:5678:11:2233:4455:6677", 32853));
  keepalive->stop();
}

TEST(QuarnSTUNKeepaliveTests, AFailingServerIsProbedEveryIntervalAndStopEndsTheLoop) {
  StunResponder responder(stunTestAddress(2), 0, "empty");
  auto keepalive = QuarnSTUNKeepalive::make(freeUdpPort(), responder.address, responder.port, keepaliveInterval);
  auto first = testsupport::runAwaitable(keepalive->start());
  EXPECT_EQ(first, QuarnSTUNProbeResult::failure("receive_failed:empty"));
  EXPECT_TRUE(testsupport::eventually([&] { return responder.requestCount(); }, ::testing::Ge(4)));
  EXPECT_EQ(keepalive->latestResult(), QuarnSTUNProbeResult::failure("receive_failed:empty"));
  keepalive->stop();
  EXPECT_EQ(keepalive->latestResult(), std::nullopt);
  const int afterStop = responder.requestCount(100ms);  // at most one probe was in flight
  EXPECT_EQ(responder.requestCount(10 * keepaliveInterval), afterStop);
}

// A stop() while the first probe is out, and two start() calls whose first
// probes overlap, leave no loop running once stop() has been called.
TEST(QuarnSTUNKeepaliveTests, AStopOrALaterStartDuringTheFirstProbeLeavesNoLoopBehind) {
  StunResponder responder(stunTestAddress(3), 0, "silent,silent,silent,xor");
  auto keepalive = QuarnSTUNKeepalive::make(freeUdpPort(), responder.address, responder.port, keepaliveInterval);

  auto stopped = platform::concurrency::spawnTask([keepalive] { return keepalive->start(); });
  ASSERT_NE(responder.nextRequestPort(), 0);
  keepalive->stop();
  EXPECT_EQ(stopped.get(), QuarnSTUNProbeResult::failure("timeout"));
  EXPECT_EQ(keepalive->latestResult(), std::nullopt);
  EXPECT_EQ(responder.requestCount(10 * keepaliveInterval), 1);

  auto a = platform::concurrency::spawnTask([keepalive] { return keepalive->start(); });
  ASSERT_NE(responder.nextRequestPort(), 0);
  auto b = platform::concurrency::spawnTask([keepalive] { return keepalive->start(); });
  ASSERT_NE(responder.nextRequestPort(), 0);
  a.get();
  b.get();
  EXPECT_TRUE(
      testsupport::eventually([&] { return keepalive->latestResult() && keepalive->latestResult()->reachable; }));
  keepalive->stop();
  const int afterStop = responder.requestCount(100ms);
  EXPECT_EQ(responder.requestCount(10 * keepaliveInterval), afterStop);
}
