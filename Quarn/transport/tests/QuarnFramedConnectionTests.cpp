#include "Quarn/transport/QuarnFramedConnection.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Quarn/foundation/QuarnError.hpp"
#include "Quarn/peers/QuarnConnectionFailure.hpp"
#include "Quarn/peers/QuarnNetworkConfiguration.hpp"
#include "Quarn/transport/tests/TransportTestSupport.hpp"
#include "platform/concurrency/Clocks.hpp"
#include "platform/concurrency/Task.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopNetworkBackend.hpp"
#include "test-support/TestSupport.hpp"

namespace quarn {
namespace {

// Named one by one: a using-directive here would reach the other sources of
// this target's unity batch, where quarn::networking's names clash with
// Quarn's own (QuarnTransportKind).
using networking::QuarnNetworkConnectionConfiguration;
using networking::QuarnNetworkConnectionEvent;
using networking::QuarnNetworkEndpoint;
using networking::QuarnNetworkError;
using networking::QuarnNetworkErrorCode;
using networking::QuarnNetworkHost;
using networking::QuarnNetworkPath;
using networking::QuarnNetworkPathStatus;
using networking::QuarnNetworkServiceClass;
using transporttest::ConcurrentScriptedStream;
using transporttest::PythonPeer;
using transporttest::ScriptedStream;
using namespace std::chrono_literals;
using platform::foundation::Bytes;
using Profile = QuarnQueuedUnreliableSendProfile;
using Reason = QuarnQueuedUnreliableSendDrop::Reason;

template <typename T>
T run(boost::asio::awaitable<T> work) {
  return testsupport::runAwaitable(std::move(work));
}

/// What a failed call threw: the protocol text, "closed: <detail>" for a
/// connectionFailed, or "cancelled".
std::string failureOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const QuarnError& error) {
    if (error.kind() == QuarnError::Kind::protocolError) return error.protocolMessage();
    if (error.kind() == QuarnError::Kind::connectionFailed) {
      auto failure = QuarnConnectionFailure::classify(std::make_exception_ptr(error));
      return "connectionFailed " + std::to_string(static_cast<int>(failure.reason())) + ": " +
             failure.detail().value_or("");
    }
    return error.description();
  } catch (const platform::foundation::CancellationError&) {
    return "cancelled";
  } catch (const std::exception& error) {
    return error.what();
  }
  return "<no error>";
}

Bytes frameOf(const Bytes& payload) { return QuarnFramedConnection::makeFrame(payload); }

std::shared_ptr<QuarnFramedConnection> framedOver(std::shared_ptr<ScriptedStream> stream,
                                                  QuarnFramedConnection::Duration timeout = 60s,
                                                  std::shared_ptr<platform::concurrency::SleepClock> clock = nullptr) {
  return QuarnFramedConnection::make(stream, nullptr, timeout, std::move(clock));
}

// MARK: - Frames over a scripted stream

TEST(QuarnFramedConnection, FramesAndLimitsOnSend) {
  auto stream = std::make_shared<ScriptedStream>();
  auto framed = framedOver(stream);
  run(framed->startAndAwaitReady());
  EXPECT_EQ(stream->starts.load(), 1);
  run(framed->sendMessage(Bytes{}));
  run(framed->sendHandshakeMessage(Bytes{7}));
  run(framed->sendUnreliable(Bytes{8, 9}));
  // A message with room for the prefix travels as the same frame, in its own buffer.
  ASSERT_EQ(framed->reliableMessageHeadroom(), 4u);
  run(framed->sendMessageWithHeadroom(Bytes{0xEE, 0xEE, 0xEE, 0xEE, 8, 9}));
  auto sent = stream->sent();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0], (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(sent[1], (Bytes{0, 0, 0, 1, 7}));
  EXPECT_EQ(sent[2], (Bytes{0, 0, 0, 2, 8, 9}));
  EXPECT_EQ(sent[3], sent[2]);
  EXPECT_EQ(failureOf([&] { run(framed->sendMessageWithHeadroom(Bytes{0, 0, 0})); }),
            "Quarn frame has no room for its length prefix.");
  Bytes roomyLargest(4 + QuarnMessageLimits::maxFrameBytes + 1);
  EXPECT_EQ(failureOf([&] { run(framed->sendMessageWithHeadroom(std::move(roomyLargest))); }),
            "Outgoing Quarn frame exceeds the framed transport wire limit.");

  Bytes largest(QuarnMessageLimits::maxFrameBytes, 0x5A);
  auto frame = QuarnFramedConnection::makeFrame(largest);
  EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 4), (Bytes{0x02, 0x00, 0x00, 0x05}));
  largest.push_back(0);
  EXPECT_EQ(failureOf([&] { run(framed->sendMessage(largest)); }),
            "Outgoing Quarn frame exceeds the framed transport wire limit.");
  EXPECT_EQ(stream->sent().size(), 4u);

  stream->failSends(true);
  EXPECT_EQ(failureOf([&] { run(framed->sendMessage(Bytes{1})); }), "connectionFailed 4: refused");
  EXPECT_EQ(stream->cancelCalls.load(), 0);  // a failed send leaves the connection alone
}

TEST(QuarnFramedConnection, LendsFramesWholeInTheChunkAndHandsOutSpanningOnesInTheirOwnBuffers) {
  // Records each payload and how it came: lent where it lies, or in a buffer of its own.
  struct Recording final : QuarnReceivedMessageSink {
    void message(Bytes message) override { received.push_back({"own", std::move(message)}); }
    void messageView(platform::foundation::ByteView message) override {
      received.push_back({"lent", Bytes(message.begin(), message.end())});
    }
    std::vector<std::pair<std::string, Bytes>> received;
  };
  auto stream = std::make_shared<ScriptedStream>();
  auto framed = framedOver(stream);
  const Bytes a(300, 1), b(16 * 1024, 2), c(5'000, 3), d(7, 4), large(70'000, 5);
  // One read: a and b whole and the start of c; the next: the rest of c,
  // then d whole and the start of a large frame that a third read completes.
  Bytes first = frameOf(a), second, third;
  const auto bFrame = frameOf(b);
  first.insert(first.end(), bFrame.begin(), bFrame.end());
  const auto cFrame = frameOf(c), largeFrame = frameOf(large);
  first.insert(first.end(), cFrame.begin(), cFrame.begin() + 1'000);
  second.assign(cFrame.begin() + 1'000, cFrame.end());
  const auto dFrame = frameOf(d);
  second.insert(second.end(), dFrame.begin(), dFrame.end());
  second.insert(second.end(), largeFrame.begin(), largeFrame.begin() + 30'000);
  third.assign(largeFrame.begin() + 30'000, largeFrame.end());
  for (auto* chunk : {&first, &second, &third}) stream->feed(*chunk);

  auto sink = std::make_shared<Recording>();
  const std::vector<std::vector<std::pair<std::string, Bytes>>> reads = {
      {{"lent", a}, {"lent", b}}, {{"own", c}, {"lent", d}}, {{"own", large}}};
  for (const auto& expected : reads) {
    sink->received.clear();
    run(framed->receiveMessageBatchInto(1 << 20, 8, sink));
    EXPECT_EQ(sink->received, expected);
  }
  EXPECT_EQ(stream->receiveCalls.load(), 3);
  EXPECT_EQ(stream->cancelCalls.load(), 0);
  // The batch limit holds for lent frames too.
  stream->feed(first);
  sink->received.clear();
  run(framed->receiveMessageBatchInto(1 << 20, 1, sink));
  EXPECT_EQ(sink->received, (std::vector<std::pair<std::string, Bytes>>{{"lent", a}}));
}

TEST(QuarnFramedConnection, ReadsWholeFramesFromAnyChunking) {
  auto stream = std::make_shared<ScriptedStream>();
  auto framed = framedOver(stream);
  // Two frames in one chunk: one receive serves both reads.
  auto two = frameOf(Bytes{1, 2});
  auto second = frameOf(Bytes{3});
  two.insert(two.end(), second.begin(), second.end());
  stream->feed(two);
  EXPECT_EQ(run(framed->receiveMessage(100)), (Bytes{1, 2}));
  const int receives = stream->receiveCalls.load();
  EXPECT_EQ(run(framed->receiveUnreliable(100)), (Bytes{3}));
  EXPECT_EQ(stream->receiveCalls.load(), receives);

  stream->feed(two);
  auto batch = run(framed->receiveMessageBatch(1000, 5));
  EXPECT_EQ(batch, (std::vector<Bytes>{{1, 2}, {3}}));

  // A header split 2 + rest, and a frame of exactly the read's limit.
  auto ten = frameOf(Bytes(10, 4));
  stream->feed(Bytes(ten.begin(), ten.begin() + 2));
  stream->feed(Bytes(ten.begin() + 2, ten.end()));
  EXPECT_EQ(run(framed->receiveHandshakeMessage(10)), Bytes(10, 4));

  EXPECT_EQ(failureOf([&] { run(framed->receiveMessageBatch(10, 0)); }),
            "Quarn frame receive batch size must be positive.");
  EXPECT_EQ(failureOf([&] { run(framed->receiveMessageBatch(-1, 1)); }),
            "Quarn frame receive limit must not be negative.");
  EXPECT_EQ(failureOf([&] { run(framed->receivePriorityUnreliable(100)); }),
            "Priority unreliable receive is only available on UDP transports.");
  EXPECT_EQ(stream->cancelCalls.load(), 0);
  stream->feed(frameOf(Bytes{}));
  EXPECT_TRUE(run(framed->receiveMessage(0)).empty());
}

TEST(QuarnFramedConnection, FramingErrorsEndTheConnection) {
  struct Row {
    const char* name;
    std::vector<Bytes> chunks;
    std::int64_t maxBytes;
    bool endStream;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"declared above the read's limit", {{0, 0, 0, 11}}, 10, false, "Received Quarn frame larger than 10 bytes."},
      {"declared above the wire limit", {{0x02, 0x00, 0x00, 0x06}}, 100000000, false,
       "Received Quarn frame larger than 33554437 bytes."},
      {"end of stream inside a frame", {{0, 0, 0, 5, 1, 2}}, 100, true, "connectionFailed 1: Connection closed by peer."},
      {"end of stream before any frame", {}, 100, true, "connectionFailed 1: Connection closed by peer."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto stream = std::make_shared<ScriptedStream>();
    auto budget = std::make_shared<QuarnIncomingRetainedCapacityBudget>(1 << 20, 100);
    auto framed = QuarnFramedConnection::make(stream, budget, 60s);
    for (const auto& chunk : row.chunks) stream->feed(chunk);
    if (row.endStream) stream->endOfStream();
    EXPECT_EQ(failureOf([&] { run(framed->receiveMessage(row.maxBytes)); }), row.expected);
    EXPECT_GE(stream->cancelCalls.load(), 1);
    EXPECT_EQ(budget->retainedBytes(), 0);  // the buffer was discarded
    EXPECT_EQ(budget->retainedPayloadCount(), 0);
  }
}

/// One receiveMessage(100) running in a task of its own: "frame", or the
/// protocol message it failed with, once done.
struct PendingRead {
  explicit PendingRead(std::shared_ptr<QuarnFramedConnection> framed)
      : task(platform::concurrency::Task<void>::spawn([this, framed]() -> boost::asio::awaitable<void> {
          try {
            co_await framed->receiveMessage(100);
            outcome = "frame";
          } catch (const QuarnError& error) {
            outcome = error.protocolMessage();
          }
          done = true;
        })) {}
  ~PendingRead() { task.cancel(); }
  std::atomic<bool> done{false};
  std::string outcome;
  platform::concurrency::Task<void> task;
};

TEST(QuarnFramedConnection, IncompleteFrameDeadlineRunsOnlyWhileAFrameIsPartial) {
  auto clock = std::make_shared<platform::concurrency::ManualClock>();
  auto stream = std::make_shared<ScriptedStream>();
  auto framed = framedOver(stream, 0s, clock);
  EXPECT_EQ(framed->incompleteFrameTimeout(), 1ms);

  auto slow = framedOver(stream, 1s, clock);
  // Silent with an empty buffer: no deadline, the read waits.
  PendingRead read(slow);
  auto& done = read.done;
  auto& outcome = read.outcome;
  std::this_thread::sleep_for(50ms);
  clock->advance(10s);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(done.load());
  // A header alone arms the deadline; when it passes the read fails and the
  // connection is cancelled by the timer and by the read's failure handling.
  stream->feed(Bytes{0, 0, 0, 10});
  ASSERT_TRUE(testsupport::eventually([&] { return clock->sleeperCount(); }, ::testing::Gt(0)));
  clock->advance(999ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(done.load());
  clock->advance(2ms);
  ASSERT_TRUE(testsupport::eventually([&] { return done.load(); }));
  EXPECT_EQ(outcome, "Timed out while receiving an incomplete Quarn frame.");
  EXPECT_TRUE(testsupport::eventually([&] { return stream->cancelCalls.load(); }, ::testing::Ge(2)));
}

TEST(QuarnFramedConnection, AnAlarmArmedForAnEarlierFrameWaitsForTheLaterFramesDeadline) {
  auto clock = std::make_shared<platform::concurrency::ManualClock>();
  auto stream = std::make_shared<ScriptedStream>();
  auto framed = framedOver(stream, 1s, clock);
  // The first frame arrives in two reads: its deadline arms the alarm.
  stream->feed(Bytes{0, 0, 0, 2, 7});
  std::atomic<bool> firstDone{false};
  auto first = platform::concurrency::Task<void>::spawn([&]() -> boost::asio::awaitable<void> {
    co_await framed->receiveMessage(100);
    firstDone = true;
  });
  ASSERT_TRUE(testsupport::eventually([&] { return clock->sleeperCount() > 0; }));
  clock->advance(600ms);
  stream->feed(Bytes{8});
  ASSERT_TRUE(testsupport::eventually([&] { return firstDone.load(); }));

  // The second frame's deadline is 1 s after its header, past the first's.
  stream->feed(Bytes{0, 0, 0, 10});
  PendingRead second(framed);
  auto& done = second.done;
  auto& outcome = second.outcome;
  std::this_thread::sleep_for(50ms);
  clock->advance(500ms);  // past the first frame's deadline
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(done.load());
  EXPECT_EQ(stream->cancelCalls.load(), 0);
  clock->advance(600ms);  // past the second's
  ASSERT_TRUE(testsupport::eventually([&] { return done.load(); }));
  EXPECT_EQ(outcome, "Timed out while receiving an incomplete Quarn frame.");
}

TEST(QuarnFramedConnection, ObservationRelaysEventsUntilRemoved) {
  auto stream = std::make_shared<ScriptedStream>();
  auto framed = framedOver(stream);
  std::mutex lock;
  std::vector<QuarnSessionTransportObservation> seen;
  QuarnSessionTransportObservationHandler handler = [&](const QuarnSessionTransportObservation& observation) {
    std::lock_guard guard(lock);
    seen.push_back(observation);
  };
  run(framed->setObservationHandler(handler));
  QuarnNetworkPath path(QuarnNetworkPathStatus::satisfied, {}, false, false, true, false, false, false, false, true,
                        false, std::nullopt, std::nullopt);
  stream->emit(QuarnNetworkConnectionEvent::makePath(path));
  stream->emit(QuarnNetworkConnectionEvent::makeFailed(QuarnNetworkError(QuarnNetworkErrorCode::networkDown, "link went down")));
  stream->emit(QuarnNetworkConnectionEvent::makeCancelled());
  ASSERT_TRUE(testsupport::eventually(
      [&] {
        std::lock_guard guard(lock);
        return seen.size();
      },
      3));
  {
    std::lock_guard guard(lock);
    EXPECT_EQ(seen[0], QuarnSessionTransportObservation::makePath(path));
    EXPECT_EQ(seen[1], QuarnSessionTransportObservation::makeFailed("link went down"));
    EXPECT_EQ(seen[2], QuarnSessionTransportObservation::makeCancelled());
  }
  run(framed->setObservationHandler(std::nullopt));
  stream->emit(QuarnNetworkConnectionEvent::makeCancelled());
  std::this_thread::sleep_for(50ms);
  std::lock_guard guard(lock);
  EXPECT_EQ(seen.size(), 3u);
}

// MARK: - Queued unreliable sends

struct Completions {
  std::mutex lock;
  std::map<int, int> counts;
  std::map<int, std::exception_ptr> errors;
  std::vector<int> order;
  QuarnQueuedUnreliableSendCompletion make(int id) {
    {
      std::lock_guard guard(lock);
      counts[id];
    }
    return [this, id](std::exception_ptr error) {
      std::lock_guard guard(lock);
      ++counts[id];
      errors[id] = error;
      order.push_back(id);
    };
  }
  bool allOnce(std::size_t n) {
    std::lock_guard guard(lock);
    if (counts.size() != n) return false;
    for (auto& [id, count] : counts) {
      if (count != 1) return false;
    }
    return true;
  }
  std::string text(int id) {
    std::lock_guard guard(lock);
    return failureOf([&] {
      if (errors[id]) std::rethrow_exception(errors[id]);
    });
  }
  std::optional<Reason> drop(int id) {
    std::lock_guard guard(lock);
    try {
      if (errors[id]) std::rethrow_exception(errors[id]);
    } catch (const QuarnQueuedUnreliableSendDrop& drop) {
      return drop.reason();
    } catch (...) {
    }
    return std::nullopt;
  }
};

TEST(QuarnFramedConnection, QueuedSendsRefuseOversizedPayloadsBeforeAnyQueue) {
  auto stream = std::make_shared<ScriptedStream>();
  auto framed = framedOver(stream);
  Completions done;
  const Bytes oversized(QuarnMessageLimits::maxFrameBytes + 1, 0);
  run(framed->sendUnreliableQueued(oversized, Profile::interactiveMedia, done.make(1)));
  EXPECT_EQ(done.text(1), "Outgoing Quarn frame exceeds the framed transport wire limit.");
  std::vector<QuarnQueuedUnreliableBatchItem> batch;
  batch.push_back({Bytes{1}, {}, done.make(2)});
  batch.push_back({oversized, {}, done.make(3)});
  batch.push_back({Bytes{3}, {}, done.make(4)});
  run(framed->sendUnreliableQueuedBatch(std::move(batch), Profile::interactiveMedia));
  run(framed->sendUnreliableQueuedBatch({}, Profile::highThroughputMedia));
  EXPECT_TRUE(done.allOnce(4));
  for (int id : {2, 3, 4}) EXPECT_EQ(done.text(id), "Outgoing Quarn frame exceeds the framed transport wire limit.");
  EXPECT_EQ(done.order, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_FALSE(run(framed->consumeQueuedUnreliableSendDiagnostics(Profile::interactiveMedia)));
  EXPECT_FALSE(run(framed->consumeQueuedUnreliableSendDiagnostics(Profile::highThroughputMedia)));
  EXPECT_TRUE(stream->sent().empty());
}

TEST(QuarnFramedConnection, QueuedFramesGoThroughOneQueuePerProfile) {
  auto stream = std::make_shared<ScriptedStream>();
  auto framed = framedOver(stream);
  Completions done;
  run(framed->sendUnreliableQueued(Bytes{1}, Profile::interactiveMedia, done.make(1)));
  std::vector<QuarnQueuedUnreliableBatchItem> batch;
  batch.push_back({Bytes{2}, {}, done.make(2)});
  batch.push_back({Bytes{3}, {}, done.make(3)});
  run(framed->sendUnreliableQueuedBatch(std::move(batch), Profile::interactiveMedia));
  run(framed->sendUnreliableQueued(Bytes{4}, Profile::interactiveAudio, done.make(4)));
  ASSERT_TRUE(testsupport::eventually([&] { return done.allOnce(4) && stream->sent().size() == 4; }));
  for (int id = 1; id <= 4; ++id) EXPECT_EQ(done.text(id), "<no error>");
  // Without a concurrent queued send the frames went through the serialized sender, in queue order.
  auto sent = stream->sent();
  EXPECT_EQ(sent[0], frameOf(Bytes{1}));
  auto media = run(framed->queuedUnreliableSenderForTesting(Profile::interactiveMedia));
  auto audio = run(framed->queuedUnreliableSenderForTesting(Profile::interactiveAudio));
  EXPECT_NE(media, audio);
  EXPECT_EQ(media->dispatchQueue().label(), "quarn.framed.unreliable.send.interactiveMedia");
  EXPECT_EQ(media->diagnosticsLabel(), "interactiveMedia");
  auto diagnostics = run(framed->consumeQueuedUnreliableSendDiagnostics(Profile::interactiveMedia));
  ASSERT_TRUE(diagnostics);
  EXPECT_EQ(diagnostics->sentCount, 3u);

  run(framed->resetQueuedUnreliableSends(Profile::throughputProbe));  // never used: nothing happens
  run(framed->resetQueuedUnreliableSends(Profile::interactiveMedia));
  EXPECT_FALSE(run(framed->consumeQueuedUnreliableSendDiagnostics(Profile::interactiveMedia)));
  run(framed->sendUnreliableQueued(Bytes{5}, Profile::interactiveMedia, done.make(5)));
  ASSERT_TRUE(testsupport::eventually([&] { return done.allOnce(5); }));
  EXPECT_NE(run(framed->queuedUnreliableSenderForTesting(Profile::interactiveMedia)), media);
  EXPECT_EQ(run(framed->consumeQueuedUnreliableSendDiagnostics(Profile::interactiveMedia))->sentCount, 1u);

  // A failing connection reaches the caller as connectionFailed.
  stream->failSends(true);
  run(framed->sendUnreliableQueued(Bytes{6}, Profile::interactiveAudio, done.make(6)));
  ASSERT_TRUE(testsupport::eventually([&] { return done.allOnce(6); }));
  EXPECT_EQ(done.text(6), "connectionFailed 4: refused");

  // After cancelling, queued sends of a closed queue complete with its closed drop.
  run(framed->cancelPendingUnreliableSends());
  run(framed->sendUnreliableQueued(Bytes{7}, Profile::interactiveMedia, done.make(7)));
  ASSERT_TRUE(testsupport::eventually([&] { return done.allOnce(7); }));
  EXPECT_EQ(done.drop(7), Reason::closed);
  run(framed->closeTransport());
  EXPECT_GE(stream->cancelCalls.load(), 1);
}

TEST(QuarnFramedConnection, QueuedFramesUseTheConcurrentSendWhenOffered) {
  auto stream = std::make_shared<ConcurrentScriptedStream>();
  auto framed = framedOver(stream);
  Completions done;
  QuarnQueuedUnreliableSendOptions options;
  for (int id = 0; id < 10; ++id) run(framed->sendUnreliableQueued(Bytes{1}, Profile::priorityInputContinuous, options, done.make(id)));
  ASSERT_TRUE(testsupport::eventually([&] { return done.allOnce(10); }));
  EXPECT_EQ(stream->queuedSends.load(), 10);
  EXPECT_TRUE(stream->sent().empty());
  run(framed->closeTransport());
}

// MARK: - Against the independent Python peer on 127.0.0.1

class FramedPeerTest : public ::testing::Test {
 protected:
  std::shared_ptr<QuarnFramedConnection> connect(const PythonPeer& peer, QuarnFramedConnection::Duration timeout,
                                                 std::shared_ptr<QuarnIncomingRetainedCapacityBudget> budget = nullptr,
                                                 bool sendsGo = true) {
    auto configuration = networking::QuarnNetworkConnectionConfiguration(false, networking::QuarnNetworkServiceClass::bestEffort);
    auto endpoint = networking::QuarnNetworkEndpoint::makeHostPort(networking::QuarnNetworkHost("127.0.0.1"), peer.port);
    auto connection = backend_->makeConnection(endpoint, networking::QuarnTransportKind::tcp, configuration);
    auto framed = QuarnFramedConnection::make(connection, std::move(budget), timeout);
    run(framed->startAndAwaitReady());
    if (sendsGo) run(framed->sendMessage(Bytes{}));  // the peer misbehaves only after this
    return framed;
  }
  std::shared_ptr<eventloop::QuarnEventLoopNetworkBackend> backend_ =
      std::make_shared<eventloop::QuarnEventLoopNetworkBackend>();
};

TEST_F(FramedPeerTest, EchoesFramesOfEverySizeUpToTheLimit) {
  PythonPeer peer({"echo"});
  auto framed = connect(peer, 60s, nullptr, false);
  std::vector<Bytes> payloads = {Bytes{}, Bytes{0x61}, Bytes(100'000, 0x62), Bytes(QuarnMessageLimits::maxFrameBytes, 0x63)};
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    SCOPED_TRACE(i);
    run(framed->sendMessage(payloads[i]));
    EXPECT_EQ(run(framed->receiveMessage(QuarnMessageLimits::maxFrameBytes)), payloads[i]);
  }
  // An oversized payload writes nothing: the next echo is the next frame.
  Bytes oversized(QuarnMessageLimits::maxFrameBytes + 1, 0);
  EXPECT_EQ(failureOf([&] { run(framed->sendMessage(oversized)); }),
            "Outgoing Quarn frame exceeds the framed transport wire limit.");
  run(framed->sendMessage(Bytes{1, 2, 3}));
  EXPECT_EQ(run(framed->receiveMessage(10)), (Bytes{1, 2, 3}));
  run(framed->closeTransport());
  EXPECT_EQ(peer.finish(), 0);
}

TEST_F(FramedPeerTest, MisbehavingPeersFailTheRead) {
  struct Row {
    std::vector<std::string> mode;
    QuarnFramedConnection::Duration timeout;
    std::int64_t maxBytes;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {{"header-only"}, 300ms, 100, "Timed out while receiving an incomplete Quarn frame."},
      {{"close-mid-frame"}, 60s, 100, "connectionFailed 1: Connection closed by peer."},
      {{"oversize"}, 60s, 100'000'000, "Received Quarn frame larger than 33554437 bytes."},
      {{"trickle", "30", "0.05"}, 300ms, 100, "Timed out while receiving an incomplete Quarn frame."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mode.front());
    PythonPeer peer(row.mode);
    auto budget = std::make_shared<QuarnIncomingRetainedCapacityBudget>(1 << 20, 100);
    auto framed = connect(peer, row.timeout, budget);
    EXPECT_EQ(failureOf([&] { run(framed->receiveMessage(row.maxBytes)); }), row.expected);
    EXPECT_EQ(budget->retainedBytes(), 0);
    run(framed->closeTransport());
    EXPECT_NE(peer.finish(), -1);
  }
}

TEST_F(FramedPeerTest, ABusyPeerWhoseWritesStraddleFramesNeverTripsTheDeadline) {
  // 12 writes 60 ms apart, each ending one byte into the next frame: the
  // buffer never empties for 0.7 s, four times the 180 ms deadline.
  PythonPeer peer({"straddle", "12", "0.06"});
  auto framed = connect(peer, 180ms);
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    Bytes expected(100);
    for (int b = 0; b < 100; ++b) expected[b] = static_cast<std::uint8_t>((i * 31 + b) % 251);
    EXPECT_EQ(run(framed->receiveMessage(1000)), expected);
  }
  run(framed->sendMessage(Bytes{'1', '2'}));
  EXPECT_EQ(peer.finish(), 0);
  run(framed->closeTransport());

  // A trickled frame that completes within the deadline is delivered.
  PythonPeer trickle({"trickle", "20", "0.005"});
  auto patient = connect(trickle, 2s);
  EXPECT_EQ(run(patient->receiveMessage(100)).size(), 20u);
  run(patient->closeTransport());
}

}  // namespace
}  // namespace quarn
