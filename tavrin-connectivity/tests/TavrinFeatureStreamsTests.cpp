#include "tavrin-connectivity/TavrinFeatureStreams.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Quarn/session/testing/QuarnLoopbackSessionPair.hpp"
#include "platform/concurrency/AsyncStream.hpp"
#include "platform/foundation/Error.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopNetworkBackend.hpp"
#include "test-support/TestSupport.hpp"

namespace tavrin::connectivity::feature_streams_tests {

namespace pc = ::platform::concurrency;
namespace pf = ::platform::foundation;
using boost::asio::awaitable;
using testsupport::eventually;
using testsupport::runAwaitable;

pf::Bytes bytesOf(const std::string& text) { return pf::Bytes(text.begin(), text.end()); }

/// A payload sequence the test feeds, counting the payloads taken from it.
struct FedSequence {
  std::pair<pc::AsyncStream<pf::Bytes>, pc::AsyncStream<pf::Bytes>::Continuation> stream =
      pc::AsyncStream<pf::Bytes>::makeStream();
  std::shared_ptr<std::atomic<int>> taken = std::make_shared<std::atomic<int>>(0);

  quarn::QuarnIncomingByteSequence sequence() {
    auto values = stream.first;
    auto count = taken;
    return quarn::QuarnIncomingByteSequence(
        [values, count]() -> awaitable<std::optional<pf::Bytes>> {
          auto next = co_await values.next();
          if (next) count->fetch_add(1);
          co_return next;
        },
        [] {});
  }
  void feed(const std::string& text) { (void)stream.second.yield(bytesOf(text)); }
  void end() { stream.second.finish(); }
};

/// What completions received: "text", "<complete>", or "<error: ...>".
struct Outcomes {
  std::mutex lock;
  std::vector<std::string> seen;
  TavrinStreamReceiveSource::Completion completion() {
    return [this](std::optional<pf::Bytes> content, std::optional<TavrinReceiveContentContext> context, bool complete,
                  std::exception_ptr error) {
      std::lock_guard guard(lock);
      EXPECT_FALSE(context);
      if (error)
        seen.push_back("<error: " + pf::describe(error) + ">");
      else if (complete)
        seen.push_back(content ? "<complete with content>" : "<complete>");
      else
        seen.push_back(content ? std::string(content->begin(), content->end()) : "<nothing>");
    };
  }
  std::vector<std::string> snapshot() {
    std::lock_guard guard(lock);
    return seen;
  }
};

/// Ends `fed` and waits until `source` has read to its end, so that no
/// reading task of a test outlives it.
void endAndDrain(FedSequence& fed, TavrinStreamReceiveSource& source) {
  fed.end();
  Outcomes end;
  source.receiveNext(end.completion());
  ASSERT_TRUE(eventually([&] { return end.snapshot(); }, std::vector<std::string>{"<complete>"}));
}

TEST(TavrinStreamReceiveSource, HandsOutPayloadsOnceInOrderThenTheEnd) {
  FedSequence fed;
  fed.feed("one");
  fed.feed("two");
  auto source = TavrinStreamReceiveSource::make(fed.sequence());
  ASSERT_TRUE(eventually([&] { return source->bufferedPayloadCount(); }, 2));
  Outcomes outcomes;
  source->receiveNext(outcomes.completion());
  source->receiveNext(outcomes.completion());
  EXPECT_EQ(outcomes.snapshot(), (std::vector<std::string>{"one", "two"}));
  // An empty source waits; the next payload completes the receive.
  source->receiveNext(outcomes.completion());
  EXPECT_EQ(outcomes.snapshot().size(), 2u);
  fed.feed("three");
  ASSERT_TRUE(eventually([&] { return outcomes.snapshot().size(); }, 3));
  // One payload left buffered at the end: it comes first, then the end, for good.
  fed.feed("four");
  ASSERT_TRUE(eventually([&] { return source->bufferedPayloadCount(); }, 1));
  fed.end();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  source->receiveNext(outcomes.completion());
  source->receiveNext(outcomes.completion());
  source->receiveNext(outcomes.completion());
  EXPECT_EQ(outcomes.snapshot(), (std::vector<std::string>{"one", "two", "three", "four", "<complete>", "<complete>"}));
}

TEST(TavrinStreamReceiveSource, TheEndCompletesAWaitingReceive) {
  FedSequence fed;
  auto source = TavrinStreamReceiveSource::make(fed.sequence());
  Outcomes outcomes;
  source->receiveNext(outcomes.completion());
  fed.end();
  ASSERT_TRUE(eventually([&] { return outcomes.snapshot().size(); }, 1));
  EXPECT_EQ(outcomes.snapshot(), (std::vector<std::string>{"<complete>"}));
}

TEST(TavrinStreamReceiveSource, ADisplacedReceiveIsAnsweredAtOnceWithACancellation) {
  FedSequence fed;
  auto source = TavrinStreamReceiveSource::make(fed.sequence());
  Outcomes first;
  Outcomes second;
  source->receiveNext(first.completion());
  source->receiveNext(second.completion());
  EXPECT_EQ(first.snapshot(), (std::vector<std::string>{"<error: POSIXErrorCode(rawValue: 89): Operation canceled>"}));
  fed.feed("payload");
  ASSERT_TRUE(eventually([&] { return second.snapshot().size(); }, 1));
  EXPECT_EQ(second.snapshot(), (std::vector<std::string>{"payload"}));
  EXPECT_EQ(first.snapshot().size(), 1u);
  endAndDrain(fed, *source);
}

TEST(TavrinStreamReceiveSource, StopsReadingWhileItsBufferHoldsAStreamsWorth) {
  FedSequence fed;
  for (int i = 0; i < 300; ++i) fed.feed(std::to_string(i));
  auto source = TavrinStreamReceiveSource::make(fed.sequence());
  ASSERT_TRUE(eventually([&] { return fed.taken->load(); }, 256));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(fed.taken->load(), 256);
  EXPECT_EQ(source->bufferedPayloadCount(), 256u);
  Outcomes outcomes;
  for (int i = 0; i < 300; ++i) {
    source->receiveNext(outcomes.completion());
    if (i < 299) {
      ASSERT_TRUE(eventually([&] { return outcomes.snapshot().size(); }, std::size_t(i + 1)));
    }
  }
  ASSERT_TRUE(eventually([&] { return outcomes.snapshot().size(); }, 300));
  const auto seen = outcomes.snapshot();
  for (int i = 0; i < 300; ++i) EXPECT_EQ(seen[i], std::to_string(i));
  endAndDrain(fed, *source);
}

TEST(TavrinFeatureStream, SendsAndReceivesRawPayloadsOverARealSession) {
  auto backend = std::make_shared<quarn::eventloop::QuarnEventLoopNetworkBackend>();
  auto pair =
      quarn::testing::QuarnLoopbackSessionPair::connectReady(backend, quarn::networking::QuarnTransportKind::tcp);
  auto incoming = pair.receiver->makeIncomingStreamObserver();
  const std::string label = "com.tavrin.feature.clipboard";
  TavrinFeatureStream client(runAwaitable(pair.initiator->openStream(label)), label);
  auto next = [&incoming]() -> awaitable<std::optional<std::shared_ptr<quarn::QuarnMultiplexedStream>>> {
    co_return co_await incoming.next();
  };
  auto peer = runAwaitable(next());
  ASSERT_TRUE(peer && *peer);
  TavrinFeatureStream host(*peer, label);
  EXPECT_EQ(host.label(), label);
  runAwaitable(client.send(bytesOf("clip")));
  auto read = [&host]() -> awaitable<std::optional<pf::Bytes>> { co_return co_await host.incomingBytes().next(); };
  EXPECT_EQ(runAwaitable(read()), std::optional<pf::Bytes>(bytesOf("clip")));
  std::string error;
  try {
    runAwaitable(client.send({}));
  } catch (const std::exception& e) {
    error = e.what();
  }
  EXPECT_EQ(error, "Protocol error: Quarn stream data payloads must not be empty.");
  // The receive source over the same kind of sequence ends with the stream.
  auto source = TavrinStreamReceiveSource::make(std::move(host.incomingBytes()));
  runAwaitable(client.close());
  Outcomes outcomes;
  source->receiveNext(outcomes.completion());
  ASSERT_TRUE(eventually([&] { return outcomes.snapshot().size(); }, 1));
  EXPECT_EQ(outcomes.snapshot().front(), "<complete>");
  pair.cancel();
}

}  // namespace tavrin::connectivity::feature_streams_tests
