#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "Quarn/foundation/QuarnError.hpp"
#include "Quarn/reliable/QuarnReliableChannel.hpp"
#include "Quarn/reliable/tests/ReliableTestSupport.hpp"
#include "Quarn/session/QuarnPriorityIncomingPayloadBuffer.hpp"
#include "Quarn/session/QuarnPriorityInputEndpoint.hpp"
#include "Quarn/session-records/QuarnQueuedUnreliableSendDrop.hpp"
#include "Quarn/session/tests/SessionSecurityPair.hpp"
#include "Quarn/session/tests/SessionTestSupport.hpp"
#include "platform/concurrency/Clocks.hpp"
#include "platform/concurrency/OneShot.hpp"
#include "platform/concurrency/Sleep.hpp"

namespace {

using namespace quarn;
using namespace quarn::sessiontesting;
namespace fd = platform::foundation;
namespace pc = platform::concurrency;
using Profile = QuarnQueuedUnreliableSendProfile;
using Endpoint = QuarnPriorityInputEndpoint;

std::string describeOutcome(const std::exception_ptr& error) { return error ? fd::describe(error) : "no error"; }

// What reached the transport.
struct SentFrames {
  std::mutex lock;
  std::vector<std::pair<fd::Bytes, Profile>> frames;
  // While held, each hand-off waits until the test releases it (or, so that
  // a caller stuck behind the transport fails rather than hangs, 20 s pass).
  std::atomic<bool> held{false};
  std::atomic<std::chrono::steady_clock::time_point> heldUntil{};

  void hold() {
    heldUntil = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    held = true;
  }
  void release() { held = false; }

  Endpoint::SendFrame sender() {
    return [this](fd::Bytes frame, Profile profile,
                  QuarnQueuedUnreliableSendCompletion done) -> boost::asio::awaitable<void> {
      while (held.load() && std::chrono::steady_clock::now() < heldUntil.load())
        co_await pc::sleepFor(std::chrono::milliseconds(1));
      {
        std::lock_guard guard(lock);
        frames.emplace_back(std::move(frame), profile);
      }
      done(nullptr);
    };
  }
  std::size_t count() {
    std::lock_guard guard(lock);
    return frames.size();
  }
  std::pair<fd::Bytes, Profile> at(std::size_t i) {
    std::lock_guard guard(lock);
    return frames.at(i);
  }
};

struct Completions {
  std::mutex lock;
  std::vector<std::string> outcomes;
  QuarnQueuedUnreliableSendCompletion completion() {
    return [this](std::exception_ptr error) {
      std::lock_guard guard(lock);
      outcomes.push_back(describeOutcome(error));
    };
  }
  std::vector<std::string> snapshot() {
    std::lock_guard guard(lock);
    return outcomes;
  }
};

struct LaneFixture : ::testing::Test {
  SessionSecurityPair pair;
  SentFrames sent;
  Completions completions;
  FrameChannel channel;
  std::shared_ptr<QuarnIncomingRetainedCapacityBudget> budget =
      std::make_shared<QuarnIncomingRetainedCapacityBudget>(1 << 24, 10'000);

  std::unique_ptr<Endpoint> sender() {
    return std::make_unique<Endpoint>(pair.initiator(), sent.sender(), channel.receiver(), nullptr);
  }
  std::unique_ptr<Endpoint> receiver(std::int64_t maxBytes = Endpoint::standardMaximumBufferedIncomingBytes,
                                     std::int64_t maxPayloads = Endpoint::standardMaximumBufferedIncomingPayloads) {
    return std::make_unique<Endpoint>(pair.receiver(), sent.sender(), channel.receiver(), budget, maxBytes,
                                      maxPayloads);
  }
  // A frame sealed by the initiator for the receiver.
  fd::Bytes frameOf(const std::string& payload, const QuarnSessionSecurityContext& context) {
    return Endpoint::encodeFrame(context, bytes(payload));
  }
  static std::optional<fd::Bytes> next(QuarnIncomingByteSequence& sequence) {
    return pc::runBlocking([&] { return sequence.next(); });
  }
};

TEST_F(LaneFixture, SendsSealedFramesUnderEachOperationsProfile) {
  auto lane = sender();
  lane->sendRealtime(bytes("r"), completions.completion());
  lane->sendRealtimeSequenced(bytes("s"), completions.completion());
  lane->sendContinuous(bytes("c"), completions.completion());
  lane->sendProtected(bytes("p"), completions.completion());
  ASSERT_TRUE(eventually([&] { return completions.snapshot().size(); }, 4));
  const Profile profiles[] = {Profile::priorityInputRealtime, Profile::priorityInputRealtimeSequenced,
                              Profile::priorityInputContinuous, Profile::priorityInputProtected};
  auto peer = pair.receiver();
  const char* payloads[] = {"r", "s", "c", "p"};
  for (std::size_t i = 0; i < 4; ++i) {
    auto [frame, profile] = sent.at(i);
    EXPECT_EQ(profile, profiles[i]);
    EXPECT_EQ(frame[0], 3);
    EXPECT_EQ(frame.size(), 1u + 1u + 24u);  // kind, payload, sequence number and tag
    EXPECT_EQ(text(Endpoint::decodeFrame(peer, frame, 100)), payloads[i]);
  }
  EXPECT_EQ(completions.snapshot(), (std::vector<std::string>(4, "no error")));
}

TEST_F(LaneFixture, RefusesEmptyAndOversizePayloadsAtOnce) {
  auto lane = sender();
  std::vector<std::string> outcomes;
  auto record = [&](std::exception_ptr e) { outcomes.push_back(describeOutcome(e)); };
  lane->sendRealtime({}, record);
  lane->sendProtected(fd::Bytes(1'048'577, 1), record);
  EXPECT_EQ(outcomes, (std::vector<std::string>{"Protocol error: Priority input payloads must not be empty.",
                                                "Protocol error: Priority input payload exceeds 1048576 bytes."}));
  lane->sendContinuous(fd::Bytes(1'048'576, 7), completions.completion());
  ASSERT_TRUE(eventually([&] { return sent.count(); }, 1));
  EXPECT_EQ(sent.at(0).first.size(), 1'048'576u + 25u);
  EXPECT_EQ(Endpoint::decodeFrame(pair.receiver(), sent.at(0).first, 1'048'576).size(), 1'048'576u);
}

TEST_F(LaneFixture, FramesReachTheTransportInCallOrder) {
  sent.hold();
  auto lane = sender();
  constexpr int count = 200;
  for (int i = 0; i < count; ++i) {
    const Profile profile = i % 2 ? Profile::priorityInputContinuous : Profile::priorityInputRealtime;
    lane->send(bytes("sample-" + std::to_string(i)), profile, completions.completion());
  }
  // The caller never waited for the transport, which holds every hand-off.
  EXPECT_EQ(sent.count(), 0u);
  sent.release();
  ASSERT_TRUE(eventually([&] { return sent.count(); }, count));
  auto peer = pair.receiver();
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(text(Endpoint::decodeFrame(peer, sent.at(i).first, 100)), "sample-" + std::to_string(i));
  }
}

TEST_F(LaneFixture, AnIdleLaneHandsTheFrameOverOnTheCallingThread) {
  // No thread hand-off between an input thread's call and the transport:
  // the send that finds the lane idle reaches the transport before it returns.
  auto handedOffOn = std::make_shared<std::vector<std::thread::id>>();
  auto recording = [handedOffOn](fd::Bytes, Profile,
                                 QuarnQueuedUnreliableSendCompletion done) -> boost::asio::awaitable<void> {
    handedOffOn->push_back(std::this_thread::get_id());
    done(nullptr);
    co_return;
  };
  Endpoint lane(pair.initiator(), recording, channel.receiver(), nullptr);
  for (int i = 0; i < 3; ++i) {
    lane.sendRealtime(bytes("k"), completions.completion());
    ASSERT_EQ(handedOffOn->size(), static_cast<std::size_t>(i + 1));
    EXPECT_EQ(handedOffOn->back(), std::this_thread::get_id());
  }
  EXPECT_EQ(completions.snapshot(), std::vector<std::string>(3, "no error"));
}

TEST_F(LaneFixture, AFullSendQueueRefusesTheSend) {
  // A transport that never returns from its hand-off holds the drain task.
  pc::OneShot<void> release;
  auto handedOff = std::make_shared<std::atomic<int>>(0);
  auto stuck = [release, handedOff](fd::Bytes, Profile,
                                    QuarnQueuedUnreliableSendCompletion done) -> boost::asio::awaitable<void> {
    ++*handedOff;
    co_await release.wait();
    done(nullptr);
  };
  Endpoint lane(pair.initiator(), stuck, channel.receiver(), nullptr);
  // The first frame leaves the queue for the transport; then the queue fills.
  lane.sendRealtime(bytes("x"), completions.completion());
  ASSERT_TRUE(eventually([&] { return handedOff->load(); }, 1));
  for (std::size_t i = 0; i < Endpoint::sendQueueFrameLimit; ++i) lane.sendRealtime(bytes("x"), completions.completion());
  std::vector<std::string> outcomes;
  lane.sendProtected(bytes("y"), [&](std::exception_ptr e) { outcomes.push_back(describeOutcome(e)); });
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0], "Queued unreliable send dropped: queueLimit profile=priorityInputProtected");
  EXPECT_EQ(lane.counters().sendQueueDrops, 1u);
  release.resume();
  ASSERT_TRUE(eventually([&] { return completions.snapshot().size(); }, Endpoint::sendQueueFrameLimit + 1));
}

TEST_F(LaneFixture, ReceivesPayloadsAndAsksForTheFrameLimit) {
  auto lane = receiver();
  auto initiator = pair.initiator();
  EXPECT_FALSE(next(*std::make_unique<QuarnIncomingByteSequence>(lane->makeIncomingPayloadStream(0))));
  auto payloads = lane->makeIncomingPayloadStream(100);
  channel.push(frameOf("hello", initiator));
  EXPECT_EQ(text(*next(payloads)), "hello");
  EXPECT_EQ(channel.askedMaxBytes(), 129u);
  // Too long for this reader: dropped and counted, and the lane goes on.
  channel.push(frameOf(std::string(101, 'x'), initiator));
  channel.push(frameOf("after", initiator));
  EXPECT_EQ(text(*next(payloads)), "after");
  EXPECT_EQ(lane->counters().undecodableFrames, 1u);
}

TEST_F(LaneFixture, BadFramesAreDroppedAndTheLaneEndsOnlyWithTheTransport) {
  auto lane = receiver();
  auto initiator = pair.initiator();
  auto payloads = lane->makeIncomingPayloadStream(1000);
  auto first = frameOf("first", initiator);
  channel.push(first);
  EXPECT_EQ(text(*next(payloads)), "first");
  auto wrongKind = frameOf("wrong kind", initiator);
  wrongKind[0] = 0x02;
  auto tampered = frameOf("tampered", initiator);
  tampered.back() ^= 1;
  const fd::Bytes bad[] = {first /* a network duplicate or a replay */, wrongKind, tampered, fd::Bytes{3},
                           fd::Bytes{3, 1, 2}, fd::Bytes(2000, 3) /* oversize datagram */,
                           frameOf("sealed for the wrong direction", pair.receiver())};
  for (const auto& frame : bad) channel.push(frame);
  channel.push(frameOf("second", initiator));
  channel.push(frameOf("third", initiator));
  EXPECT_EQ(text(*next(payloads)), "second");
  EXPECT_EQ(lane->counters().undecodableFrames, std::size(bad));
  ASSERT_TRUE(eventually([&] { return budget->retainedPayloadCount(); }, 1));
  channel.close();
  EXPECT_EQ(text(*next(payloads)), "third");  // what arrived is still read
  EXPECT_FALSE(next(payloads));
  EXPECT_EQ(budget->retainedBytes(), 0);
}

// The reliable channel refuses a priority datagram over the reader's limit
// with an error and stays open; the lane drops and counts that datagram and
// goes on, so one oversize datagram does not silence input for the session.
TEST_F(LaneFixture, AnOversizeDatagramOfTheReliableChannelIsDroppedAndTheLaneGoesOn) {
  auto connection = std::make_shared<reltest::MemoryDatagramConnection>();
  auto reliable = QuarnReliableChannel::make(connection, budget, 8192, 16'777'216, std::make_shared<pc::ManualClock>());
  pc::runBlocking([&] { return reliable->startAndAwaitReady(); });
  pc::runBlocking([&] { return reliable->prepareUnreliableReceive(65535); });
  Endpoint::ReceiveFrame fromChannel = [reliable](std::size_t maxBytes) -> boost::asio::awaitable<fd::Bytes> {
    co_return co_await reliable->receivePriorityUnreliable(static_cast<std::int64_t>(maxBytes));
  };
  Endpoint lane(pair.receiver(), sent.sender(), fromChannel, budget);
  auto payloads = lane.makeIncomingPayloadStream(64);
  auto initiator = pair.initiator();
  connection->inject(reltest::datagram(QuarnReliablePacketFlags{}, 0, frameOf(std::string(200, 'x'), initiator)));
  connection->inject(reltest::datagram(QuarnReliablePacketFlags{}, 0, frameOf("key-down", initiator)));
  auto got = next(payloads);
  ASSERT_TRUE(got);
  EXPECT_EQ(text(*got), "key-down");
  EXPECT_EQ(lane.counters().undecodableFrames, 1u);
  // The end of the channel still ends the lane.
  pc::runBlocking([&] { return reliable->closeTransport(); });
  EXPECT_FALSE(next(payloads));
}

TEST_F(LaneFixture, APayloadTheQueueCannotTakeIsRefusedAlone) {
  auto lane = receiver(1 << 20, 256);
  auto initiator = pair.initiator();
  auto payloads = lane->makeIncomingPayloadStream(64);
  for (int i = 0; i < 257; ++i) channel.push(frameOf("key-" + std::to_string(i), initiator));
  channel.push(frameOf("late", initiator));
  ASSERT_TRUE(eventually([&] { return lane->counters().refusedPayloads; }, 2));
  EXPECT_EQ(budget->retainedPayloadCount(), 256);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(text(*next(payloads)), "key-" + std::to_string(i));
  channel.push(frameOf("room again", initiator));
  EXPECT_EQ(text(*next(payloads)), "room again");
  EXPECT_EQ(budget->retainedPayloadCount(), 0);
}

TEST_F(LaneFixture, AReaderThatStopsCancelsTheProducerAndReleasesItsPayloads) {
  auto lane = receiver();
  auto initiator = pair.initiator();
  {
    auto payloads = lane->makeIncomingPayloadStream(64);
    for (auto word : {"a", "b", "c"}) channel.push(frameOf(word, initiator));
    ASSERT_TRUE(eventually([&] { return budget->retainedPayloadCount(); }, 3));
    // The producer waits for a fourth frame before the reader stops, so that
    // its leaving that wait below is the end of it, not a pause between frames.
    ASSERT_TRUE(eventually([&] { return channel.parkedReceivers(); }, 1));
  }
  EXPECT_EQ(budget->retainedBytes(), 0);
  // The cancelled producer stops waiting for frames (its cancellation is
  // delivered on its own strand, so it may take a moment); until then it would
  // compete for the next frame like any other producer.
  ASSERT_TRUE(eventually([&] { return channel.parkedReceivers(); }, 0));
  auto again = lane->makeIncomingPayloadStream(64);
  ASSERT_TRUE(eventually([&] { return channel.parkedReceivers(); }, 1));
  channel.push(frameOf("d", initiator));
  EXPECT_EQ(text(*next(again)), "d");
}

TEST_F(LaneFixture, DecodingRefusesEachKindOfBadFrame) {
  auto initiator = pair.initiator();
  auto receiverContext = pair.receiver();
  struct Row {
    const char* name;
    fd::Bytes frame;
    std::int64_t limit;
    const char* message;  // empty: the security context's own error
  };
  auto wrongKind = frameOf("x", initiator);
  wrongKind[0] = 2;
  const Row rows[] = {
      {"empty", {}, 10, "Protocol error: Received non-priority payload on priority input lane."},
      {"wrong kind", wrongKind, 10, "Protocol error: Received non-priority payload on priority input lane."},
      {"too long for the limit", frameOf("eleven byte", initiator), 10, "Protocol error: Priority input payload exceeds 10 bytes."},
      {"longer than any sealed payload", fd::Bytes(40, 3), 10, "Protocol error: Priority input payload exceeds 10 bytes."},
      {"short record", fd::Bytes{3, 0, 0}, 10, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    try {
      (void)Endpoint::decodeFrame(receiverContext, row.frame, row.limit);
      ADD_FAILURE() << "decoded";
    } catch (const QuarnError& error) {
      EXPECT_EQ(error.description(), row.message);
    } catch (const fd::Error& error) {
      EXPECT_STREQ(row.message, "") << error.description();
    }
  }
  // Every byte flipped in turn is refused.
  auto good = frameOf("flip me", initiator);
  for (std::size_t i = 0; i < good.size(); ++i) {
    auto flipped = good;
    flipped[i] ^= 0x40;
    EXPECT_ANY_THROW((void)Endpoint::decodeFrame(receiverContext, flipped, 100)) << i;
  }
  EXPECT_EQ(text(Endpoint::decodeFrame(receiverContext, good, 7)), "flip me");
}

TEST(QuarnPriorityIncomingPayloadBufferTests, FinishAbortAndProducers) {
  auto budget = std::make_shared<QuarnIncomingRetainedCapacityBudget>(1000, 100);
  auto buffer = std::make_shared<QuarnPriorityIncomingPayloadBuffer>(0, 0, budget);
  using Yield = QuarnPriorityIncomingPayloadBuffer::YieldResult;
  EXPECT_EQ(buffer->yield({}), Yield::invalid);
  EXPECT_EQ(buffer->yield(bytes("a")), Yield::accepted);
  EXPECT_EQ(buffer->yield(bytes("b")), Yield::overflow);  // limits raised to 1
  EXPECT_EQ(buffer->bufferedBytesForTesting(), 1);
  buffer->finish();
  EXPECT_EQ(buffer->yield(bytes("c")), Yield::terminated);
  auto sleeper = pc::Task<void>::spawn([]() -> boost::asio::awaitable<void> { co_await pc::sleepFor(std::chrono::hours(1)); });
  buffer->installProducer(sleeper);
  EXPECT_THROW(sleeper.get(), fd::CancellationError);
  EXPECT_FALSE(buffer->hasProducer());
  buffer->abort();  // after finish, still drops the queue
  EXPECT_TRUE(buffer->isAborted());
  EXPECT_EQ(budget->retainedBytes(), 0);

  // Without a budget the buffer charges one of its own.
  auto own = std::make_shared<QuarnPriorityIncomingPayloadBuffer>(10, 2, nullptr);
  EXPECT_EQ(own->yield(bytes("0123456789")), Yield::accepted);
  auto stream = own->makeStream();
  EXPECT_EQ(text(*pc::runBlocking([&] { return stream.next(); })), "0123456789");
}

}  // namespace
