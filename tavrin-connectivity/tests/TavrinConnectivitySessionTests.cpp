#include "tavrin-connectivity/TavrinConnectivitySession.hpp"

#include <gtest/gtest.h>

#include "Quarn/session/testing/QuarnLoopbackSessionPair.hpp"
#include "platform/foundation/Json.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopNetworkBackend.hpp"
#include "tavrin-connectivity/TavrinForwardedStream.hpp"
#include "test-support/TestSupport.hpp"

namespace tavrin::connectivity::connectivity_session_tests {

namespace pf = ::platform::foundation;
namespace adapter = TavrinConnectivitySessionAdapter;
using Phase = TavrinSessionBootstrapPhase;
using testsupport::runAwaitable;

TEST(TavrinConnectivitySession, ConvertsProgressConfigurationAndAvailability) {
  for (auto phase : pf::allCases<Phase>()) {
    quarn::QuarnAuthenticatedSessionBootstrapProgress progress;
    progress.phase = *quarn::bootstrapPhaseFromRawValue(pf::rawValue(phase));
    EXPECT_EQ(adapter::sessionBootstrapProgress(progress), (TavrinSessionBootstrapProgress{phase, std::nullopt}));
  }
  EXPECT_FALSE(adapter::sessionBootstrapProgress(
                   {quarn::QuarnAuthenticatedSessionBootstrapPhase::trustPendingApproval, std::nullopt})
                   .isFailure());
  const TavrinSessionBootstrapProgress emptyReason{Phase::transportStarting, ""};
  EXPECT_TRUE(emptyReason.isFailure());
  EXPECT_EQ(emptyReason.toJson(), pf::parseJson(R"({"phase":"transportStarting","failureReason":""})"));
  EXPECT_EQ((TavrinSessionBootstrapProgress{Phase::ready, std::nullopt}).toJson(),
            pf::parseJson(R"({"phase":"ready"})"));
  EXPECT_EQ(TavrinSessionBootstrapProgress::fromJson(pf::parseJson(R"({"phase":"ready","failureReason":null,"x":1})")),
            (TavrinSessionBootstrapProgress{Phase::ready, std::nullopt}));
  EXPECT_THROW((void)TavrinSessionBootstrapProgress::fromJson(pf::parseJson(R"({"phase":"Ready"})")),
               pf::JsonDecodingError);

  auto library = quarn::QuarnNetworkConfiguration::defaultConfiguration();
  ASSERT_EQ(library.serviceType, "_quarn-default._tcp");
  auto resolved = adapter::resolvedClientNetworkConfiguration(library);
  EXPECT_EQ(resolved.serviceType, "_tavrin._tcp");
  resolved.serviceType = library.serviceType;
  EXPECT_EQ(resolved, library);
  for (const char* other : {"_tavrin._tcp", "_custom._tcp", "_Quarn-Default._tcp"}) {
    auto configuration = library;
    configuration.serviceType = other;
    EXPECT_EQ(adapter::resolvedClientNetworkConfiguration(configuration), configuration) << other;
  }

  for (auto availability : quarn::allQuarnSessionAvailabilities) {
    const auto product = adapter::hostSessionAvailability(availability);
    EXPECT_EQ(pf::rawValue(product), quarn::rawValue(availability));
    EXPECT_EQ(adapter::quarnAvailability(product), availability);
  }

  const quarn::QuarnSessionNetworkPathSnapshot wired(quarn::QuarnSessionNetworkPathStatus::satisfied, {"eth0"}, false,
                                                     false, true, false, false, true, false, false, false, std::nullopt,
                                                     std::nullopt);
  const quarn::QuarnSessionNetworkPathSnapshot wifi(quarn::QuarnSessionNetworkPathStatus::satisfied, {"wlan0"}, false,
                                                    false, true, false, true, false, false, false, false, std::nullopt,
                                                    std::nullopt);
  EXPECT_FALSE(currentHostMediaPathSnapshot(std::nullopt, std::nullopt));
  EXPECT_EQ(currentHostMediaPathSnapshot(wired, wifi), TavrinNetworkPathClassifier::classify(wired));
  EXPECT_EQ(currentHostMediaPathSnapshot(std::nullopt, wifi), TavrinNetworkPathClassifier::classify(wifi));
}

TEST(TavrinConnectivitySession, ReadsARealSessionBeforeAndAfterItsHandshake) {
  auto backend = std::make_shared<quarn::eventloop::QuarnEventLoopNetworkBackend>();
  auto pair =
      quarn::testing::QuarnLoopbackSessionPair::prepare(backend, {.kind = quarn::networking::QuarnTransportKind::tcp});
  QuarnTavrinConnectivitySession connectivity(pair.initiator, TavrinTransportKind::tcp,
                                              TavrinConnectivityTargetSource::manual);
  EXPECT_EQ(connectivity.id(), pair.initiator->id());
  EXPECT_EQ(runAwaitable(connectivity.selectedTransportKind()), TavrinTransportKind::tcp);
  EXPECT_FALSE(runAwaitable(connectivity.peerDescriptor()));
  if (auto early = runAwaitable(connectivity.transportPathSnapshot())) {
    EXPECT_FALSE(early->receiveSemantics);
    EXPECT_FALSE(early->serviceClass);
    EXPECT_FALSE(early->usableDatagramSize);
  }

  auto initiatorStart = pair.startInitiator();
  pair.acceptReceiver();
  auto receiverStart = pair.startReceiver();
  (void)quarn::testing::QuarnLoopbackSessionPair::contextOf(initiatorStart);
  (void)quarn::testing::QuarnLoopbackSessionPair::contextOf(receiverStart);

  const auto peer = runAwaitable(connectivity.peerDescriptor());
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->targetSource, TavrinConnectivityTargetSource::manual);
  const auto path = runAwaitable(connectivity.transportPathSnapshot());
  ASSERT_TRUE(path);
  EXPECT_EQ(path->selectedTransport, std::optional(TavrinTransportKind::tcp));
  EXPECT_TRUE(path->receiveSemantics);

  // The observer starts with the current path and ends with the session.
  auto paths = runAwaitable(connectivity.makeTransportPathObserver());
  auto next = [&paths]() -> boost::asio::awaitable<std::optional<TavrinTransportPathSnapshot>> {
    co_return co_await paths.next();
  };
  EXPECT_EQ(runAwaitable(next()), path);
  runAwaitable(connectivity.cancel());
  EXPECT_EQ(runAwaitable(next()), std::nullopt);
  pair.cancel();
}

TEST(TavrinForwardedStream, EndsWithItsSourceAndStopsItsTaskWhenTheConsumerGoes) {
  namespace pc = ::platform::concurrency;
  TavrinForwardingStep<int, int> doubled =
      [](int value, const pc::AsyncStream<int>::Continuation& to) -> boost::asio::awaitable<bool> {
    to.yield(value * 2);
    co_return value != 0;  // 0 stops the forwarding
  };
  auto read = [](const pc::AsyncStream<int>& stream) {
    return runAwaitable([&]() -> boost::asio::awaitable<std::optional<int>> { co_return co_await stream.next(); }());
  };
  {
    auto [source, feed] = pc::AsyncStream<int>::makeStream();
    auto out = forwardedStream<int>(std::move(source), pc::BufferingPolicy::unbounded(), doubled);
    feed.yield(3);
    feed.finish();
    EXPECT_EQ(read(out), std::optional(6));
    EXPECT_EQ(read(out), std::nullopt);
  }
  {
    auto [source, feed] = pc::AsyncStream<int>::makeStream();
    auto out = forwardedStream<int>(std::move(source), pc::BufferingPolicy::unbounded(), doubled);
    feed.yield(0);
    feed.yield(5);
    EXPECT_EQ(read(out), std::optional(0));
    EXPECT_EQ(read(out), std::nullopt);
  }
  std::atomic<bool> sourceEnded{false};
  {
    auto [source, feed] = pc::AsyncStream<int>::makeStream();
    feed.setOnTermination([&](pc::StreamTermination) { sourceEnded = true; });
    auto out = forwardedStream<int>(std::move(source), pc::BufferingPolicy::bufferingNewest(1), doubled);
    feed.yield(1);
    EXPECT_EQ(read(out), std::optional(2));
  }
  EXPECT_TRUE(testsupport::eventually([&] { return sourceEnded.load(); }));
}

}  // namespace tavrin::connectivity::connectivity_session_tests
