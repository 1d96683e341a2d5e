#include "tavrin-connectivity/TavrinPriorityInputEndpoint.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "Quarn/session/testing/QuarnLoopbackSessionPair.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopNetworkBackend.hpp"
#include "test-support/TestSupport.hpp"

namespace tavrin::connectivity::priority_input_endpoint_tests {

namespace pf = ::platform::foundation;
using boost::asio::awaitable;
using testsupport::runAwaitable;

/// Records what the protocol's own members hand to the requirements.
class RecordingEndpoint final : public TavrinPriorityInputEndpointProtocol {
 public:
  using TavrinPriorityInputEndpointProtocol::makeIncomingPayloadStream;
  using TavrinPriorityInputEndpointProtocol::sendContinuous;
  using TavrinPriorityInputEndpointProtocol::sendProtected;
  using TavrinPriorityInputEndpointProtocol::sendRealtime;
  using TavrinPriorityInputEndpointProtocol::sendRealtimeSequenced;
  void sendRealtime(pf::ByteView, Completion onComplete) override { call("realtime", std::move(onComplete)); }
  void sendRealtimeSequenced(pf::ByteView, Completion onComplete) override { call("sequenced", std::move(onComplete)); }
  void sendContinuous(pf::ByteView, Completion onComplete) override { call("continuous", std::move(onComplete)); }
  void sendProtected(pf::ByteView, Completion onComplete) override { call("protected", std::move(onComplete)); }
  quarn::QuarnIncomingByteSequence makeIncomingPayloadStream(std::int64_t maxBytes) override {
    askedMaxBytes = maxBytes;
    return {};
  }
  std::vector<std::string> calls;
  std::int64_t askedMaxBytes = 0;

 private:
  void call(const char* mode, Completion onComplete) {
    calls.push_back(mode);
    // A failure handed to the fire-and-forget completion goes nowhere.
    onComplete(std::make_exception_ptr(std::runtime_error("lane closed")));
  }
};

TEST(TavrinPriorityInputEndpoint, FireAndForgetSendsAndTheDefaultPayloadBound) {
  RecordingEndpoint endpoint;
  const pf::Bytes payload{1, 2, 3};
  endpoint.sendRealtime(payload);
  endpoint.sendRealtimeSequenced(payload);
  endpoint.sendContinuous(payload);
  endpoint.sendProtected(payload);
  EXPECT_EQ(endpoint.calls, (std::vector<std::string>{"realtime", "sequenced", "continuous", "protected"}));
  (void)endpoint.makeIncomingPayloadStream();
  EXPECT_EQ(endpoint.askedMaxBytes, 1'048'576);
}

TEST(TavrinPriorityInputEndpoint, TheQuarnEndpointCarriesInputBetweenRealSessions) {
  auto backend = std::make_shared<quarn::eventloop::QuarnEventLoopNetworkBackend>();
  auto pair =
      quarn::testing::QuarnLoopbackSessionPair::connectReady(backend, quarn::networking::QuarnTransportKind::udp);
  auto sender =
      std::make_shared<TavrinQuarnPriorityInputEndpoint>(runAwaitable(pair.initiator->makePriorityInputEndpoint()));
  std::shared_ptr<TavrinPriorityInputEndpointProtocol> receiver =
      std::make_shared<TavrinQuarnPriorityInputEndpoint>(runAwaitable(pair.receiver->makePriorityInputEndpoint()));
  auto incoming = receiver->makeIncomingPayloadStream();
  testsupport::Collector<bool> outcomes;
  const pf::Bytes payload{'k', 'e', 'y'};
  sender->sendProtected(payload, [&outcomes](std::exception_ptr error) { outcomes.add(error == nullptr); });
  auto next = [&incoming]() -> awaitable<std::optional<pf::Bytes>> { co_return co_await incoming.next(); };
  auto received = runAwaitable(next());
  ASSERT_TRUE(received);
  EXPECT_EQ(*received, payload);
  ASSERT_TRUE(outcomes.waitFor(1));
  EXPECT_TRUE(outcomes.values().front());
  pair.cancel();
}

}  // namespace tavrin::connectivity::priority_input_endpoint_tests
