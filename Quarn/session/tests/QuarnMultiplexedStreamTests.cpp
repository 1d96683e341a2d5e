#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "Quarn/foundation/QuarnError.hpp"
#include "Quarn/session/QuarnMultiplexedStream.hpp"
#include "Quarn/session-records/QuarnQueuedUnreliableSendDrop.hpp"
#include "Quarn/session/tests/SessionTestSupport.hpp"
#include "platform/concurrency/OneShot.hpp"

namespace {

using namespace quarn;
using namespace quarn::sessiontesting;
namespace fd = platform::foundation;
namespace pc = platform::concurrency;
using Profile = QuarnQueuedUnreliableSendProfile;
using Options = QuarnQueuedUnreliableSendOptions;
using Importance = QuarnQueuedUnreliableImportance;
using Item = QuarnQueuedUnreliableBatchItem;
using Stream = QuarnMultiplexedStream;

std::string describe(const std::exception_ptr& error) { return error ? fd::describe(error) : "sent"; }

// The session side of a stream: records what each handler saw. Batches can
// be held at a gate, one gate per batch, opened in order.
struct FakeSession {
  std::mutex lock;
  std::vector<std::string> reliable;
  std::vector<std::pair<Profile, std::vector<std::string>>> batches;
  std::vector<pc::OneShot<void>> gates;
  std::atomic<bool> holding{false};
  std::atomic<int> entered{0};
  std::atomic<int> left{0};  // batch handlers that have returned
  std::atomic<int> closes{0};
  bool closeThrows = false;

  Stream::Handlers handlers() {
    Stream::Handlers h;
    h.send = [this](fd::Bytes payload) -> boost::asio::awaitable<void> {
      std::lock_guard guard(lock);
      reliable.push_back(text(payload));
      co_return;
    };
    h.sendUnreliable = h.send;
    h.queuedUnreliableSend = [](fd::Bytes, Profile, Options, QuarnQueuedUnreliableSendCompletion done)
        -> boost::asio::awaitable<void> {
      done(nullptr);
      co_return;
    };
    h.queuedUnreliableBatchSend = [this](std::vector<Item> items, Profile profile, double) -> boost::asio::awaitable<void> {
      ++entered;
      std::optional<pc::OneShot<void>> gate;
      if (holding.load()) {
        std::lock_guard guard(lock);
        gate = gates.emplace_back();
      }
      if (gate) co_await gate->wait();
      std::vector<std::string> texts;
      for (auto& item : items) {
        texts.push_back(text(item.data));
        item.onComplete(nullptr);
      }
      {
        std::lock_guard guard(lock);
        batches.emplace_back(profile, std::move(texts));
      }
      ++left;
    };
    h.queuedUnreliableReset = [](Profile) -> boost::asio::awaitable<void> { co_return; };
    h.close = [this]() -> boost::asio::awaitable<void> {
      ++closes;
      if (closeThrows) throw QuarnError::protocolError("close failed");
      co_return;
    };
    return h;
  }
  void openNextGate() {
    std::optional<pc::OneShot<void>> gate;
    {
      std::lock_guard guard(lock);
      for (auto& g : gates)
        if (!g.isResumed()) {
          gate = g;
          break;
        }
    }
    if (gate) gate->resume();
  }
  /// Lets every held batch go and waits until every batch handler has
  /// returned: a test can see its last outcome while the handler that
  /// reported it still runs, and must not end (destroying this) before it.
  bool finishBatches() {
    holding = false;
    std::vector<pc::OneShot<void>> held;
    {
      std::lock_guard guard(lock);
      for (auto& g : gates)
        if (!g.isResumed()) held.push_back(g);
    }
    for (auto& g : held) g.resume();
    return eventually([&] { return left.load() == entered.load(); });
  }
  std::size_t batchCount() {
    std::lock_guard guard(lock);
    return batches.size();
  }
  std::vector<std::pair<Profile, std::vector<std::string>>> snapshot() {
    std::lock_guard guard(lock);
    return batches;
  }
};

struct Outcomes {
  std::mutex lock;
  std::vector<std::pair<std::string, std::string>> results;
  QuarnQueuedUnreliableSendCompletion completion(std::string name) {
    return [this, name](std::exception_ptr error) {
      std::lock_guard guard(lock);
      results.emplace_back(name, describe(error));
    };
  }
  std::string of(const std::string& name) {
    std::lock_guard guard(lock);
    for (auto& [n, r] : results)
      if (n == name) return r;
    return "pending";
  }
  std::size_t count() {
    std::lock_guard guard(lock);
    return results.size();
  }
};

struct StreamFixture : ::testing::Test {
  FakeSession session;
  Outcomes outcomes;
  std::shared_ptr<double> uptime = std::make_shared<double>(100.0);
  std::shared_ptr<QuarnIncomingRetainedCapacityBudget> sessionBudget =
      std::make_shared<QuarnIncomingRetainedCapacityBudget>(1 << 20, 1000);
  std::atomic<int> overflows{0};

  void TearDown() override { EXPECT_TRUE(session.finishBatches()) << "a batch handler is still running"; }

  std::shared_ptr<Stream> make(std::int64_t bytes = 100, std::int64_t payloads = 4) {
    Stream::Configuration configuration;
    configuration.maximumBufferedIncomingBytes = bytes;
    configuration.maximumBufferedIncomingPayloads = payloads;
    configuration.sharedIncomingRetainedCapacityBudget = sessionBudget;
    configuration.onIncomingBufferOverflow = [this] { ++overflows; };
    auto clock = uptime;
    configuration.uptime = [clock] { return *clock; };
    return Stream::make(7, std::string("label"), session.handlers(), std::move(configuration));
  }
  Item item(std::string name, Options options = Options::none()) {
    return Item{bytes(name), std::move(options), outcomes.completion(name)};
  }
  void sendBatch(const std::shared_ptr<Stream>& stream, std::vector<Item> items, Profile profile) {
    pc::runBlocking([&] { return stream->sendUnreliableQueuedBatch(std::move(items), profile); });
  }
};

TEST_F(StreamFixture, EmptyPayloadsAreRefusedBeforeAnyHandler) {
  auto stream = make();
  for (int form = 0; form < 3; ++form) {
    try {
      pc::runBlocking([&] {
        return form == 0   ? stream->send(fd::Bytes{})
               : form == 1 ? stream->send(Stream::PayloadView{})
                           : stream->sendUnreliable({});
      });
      ADD_FAILURE() << "sent";
    } catch (const QuarnError& error) {
      EXPECT_EQ(error.description(), "Protocol error: Quarn stream data payloads must not be empty.");
    }
  }
  pc::runBlocking([&] { return stream->send(bytes("kept")); });
  EXPECT_EQ(session.reliable, (std::vector<std::string>{"kept"}));

  std::vector<Item> items;
  items.push_back(item("first"));
  items.push_back(Item{{}, Options::none(), outcomes.completion("empty")});
  items.push_back(item("third"));
  sendBatch(stream, std::move(items), Profile::interactiveMedia);
  EXPECT_EQ(outcomes.of("empty"), "Protocol error: Quarn stream data payloads must not be empty.");
  ASSERT_TRUE(eventually([&] { return session.batchCount() == 1; }));
  EXPECT_EQ(session.snapshot()[0].second, (std::vector<std::string>{"first", "third"}));
  EXPECT_EQ(outcomes.of("third"), "sent");
  // A batch of nothing but empty items returns at once.
  std::vector<Item> empties;
  empties.push_back(Item{{}, Options::none(), outcomes.completion("empty2")});
  sendBatch(stream, std::move(empties), Profile::interactiveMedia);
  EXPECT_EQ(session.batchCount(), 1u);
}

// A view goes to the view handler as it lies; without one, its copy goes to
// the owning handler. Owning payloads always take the owning handler.
TEST_F(StreamFixture, AViewTakesTheViewHandlerOrACopyToTheOwningOne) {
  const fd::Bytes chunk = bytes("chunk");
  auto copied = make();
  pc::runBlocking([&] { return copied->send(Stream::PayloadView(chunk)); });
  EXPECT_EQ(session.reliable, (std::vector<std::string>{"chunk"}));

  std::vector<const std::uint8_t*> viewed;
  auto handlers = session.handlers();
  handlers.sendView = [&viewed](Stream::PayloadView payload) -> boost::asio::awaitable<void> {
    viewed.push_back(payload.data());
    co_return;
  };
  auto direct = Stream::make(8, std::nullopt, std::move(handlers));
  pc::runBlocking([&] { return direct->send(Stream::PayloadView(chunk)); });
  pc::runBlocking([&] { return direct->send(bytes("owned")); });
  EXPECT_EQ(viewed, (std::vector<const std::uint8_t*>{chunk.data()}));
  EXPECT_EQ(session.reliable, (std::vector<std::string>{"chunk", "owned"}));
}

TEST_F(StreamFixture, DeadlinesTakeTheEarliestOnlyWhenEveryItemExpires) {
  auto stream = make();
  session.holding = true;
  stream->sendUnreliableQueued(bytes("blocker"), Profile::interactiveMedia, outcomes.completion("blocker"));
  ASSERT_TRUE(eventually([&] { return session.entered.load() == 1; }));
  // Waiting behind the blocker: one batch that expires at 100.5, one that never does.
  std::vector<Item> expiring;
  expiring.push_back(item("early", Options(100.5, Importance::normal, 12, 0, 2)));
  expiring.push_back(item("late", Options(101.0, Importance::normal, 12, 1, 2)));
  std::vector<Item> mixed;
  mixed.push_back(item("deadline", Options(100.5, Importance::normal)));
  mixed.push_back(item("none"));
  auto first = pc::Task<void>::spawn([&]() { return stream->sendUnreliableQueuedBatch(std::move(expiring), Profile::interactiveMedia); });
  auto second = pc::Task<void>::spawn([&]() { return stream->sendUnreliableQueuedBatch(std::move(mixed), Profile::interactiveMedia); });
  ASSERT_TRUE(eventually([&] { return stream->pendingQueuedBatchCount() == 2; }));
  *uptime = 100.5;
  // The next enqueue sweeps the expired batch.
  stream->sendUnreliableQueued(bytes("sweep"), Profile::interactiveMedia, outcomes.completion("sweep"));
  first.get();
  EXPECT_EQ(outcomes.of("early"), "Queued unreliable send dropped: deadlineExpired profile=interactiveMedia frame=12 fragment=0/2");
  EXPECT_EQ(outcomes.of("late"), "Queued unreliable send dropped: deadlineExpired profile=interactiveMedia frame=12 fragment=1/2");
  EXPECT_EQ(outcomes.of("deadline"), "pending");
  session.holding = false;
  session.openNextGate();
  second.get();
  ASSERT_TRUE(eventually([&] { return outcomes.of("sweep") == "sent"; }));
  EXPECT_EQ(outcomes.of("none"), "sent");
  // A deadline already past is refused at once.
  stream->sendUnreliableQueued(bytes("stale"), Profile::interactiveMedia, Options(100.0, Importance::normal, 3),
                               outcomes.completion("stale"));
  EXPECT_EQ(outcomes.of("stale"), "Queued unreliable send dropped: deadlineExpired profile=interactiveMedia frame=3");
}

TEST_F(StreamFixture, AFullQueueEvictsTheLowestPriorityOrRefuses) {
  auto stream = make();
  session.holding = true;
  stream->sendUnreliableQueued(bytes("blocker"), Profile::highThroughputMedia, outcomes.completion("blocker"));
  ASSERT_TRUE(eventually([&] { return session.entered.load() == 1; }));
  stream->sendUnreliableQueued(bytes("parity"), Profile::highThroughputMedia, Options(std::nullopt, Importance::realtimeParity),
                               outcomes.completion("parity"));
  for (int i = 1; i < 256; ++i)
    stream->sendUnreliableQueued(bytes("normal-" + std::to_string(i)), Profile::highThroughputMedia,
                                 outcomes.completion("normal-" + std::to_string(i)));
  // Full (256 pending): an inter-frame packet outranks parity, which goes.
  stream->sendUnreliableQueued(bytes("inter"), Profile::highThroughputMedia, Options(std::nullopt, Importance::realtimeInterFrame),
                               outcomes.completion("inter"));
  EXPECT_EQ(outcomes.of("parity"), "Queued unreliable send dropped: queueLimit profile=highThroughputMedia");
  // Another parity packet ranks below every pending one: refused.
  stream->sendUnreliableQueued(bytes("parity2"), Profile::highThroughputMedia, Options(std::nullopt, Importance::realtimeParity),
                               outcomes.completion("parity2"));
  EXPECT_EQ(outcomes.of("parity2"), "Queued unreliable send dropped: queueLimit profile=highThroughputMedia");
  // A keyframe may not be dropped: it evicts the earliest of the lowest (inter) and is appended.
  stream->sendUnreliableQueued(bytes("key"), Profile::highThroughputMedia, Options(std::nullopt, Importance::realtimeKeyframe),
                               outcomes.completion("key"));
  EXPECT_EQ(outcomes.of("inter"), "Queued unreliable send dropped: queueLimit profile=highThroughputMedia");
  EXPECT_EQ(outcomes.of("key"), "pending");
  session.holding = false;
  for (int i = 0; i < 4; ++i) session.openNextGate();
  ASSERT_TRUE(eventually([&] { return outcomes.of("key") == "sent"; }));
  EXPECT_EQ(outcomes.of("normal-255"), "sent");
}

TEST_F(StreamFixture, RealtimeDisplayBatchesHaveTheirOwnQueue) {
  auto stream = make();
  session.holding = true;
  stream->sendUnreliableQueued(bytes("media-1"), Profile::interactiveMedia, outcomes.completion("media-1"));
  stream->sendUnreliableQueued(bytes("media-2"), Profile::interactiveMedia, outcomes.completion("media-2"));
  stream->sendUnreliableQueued(bytes("display"), Profile::proximityRealtimeDisplay, outcomes.completion("display"));
  // The display batch reached the session while media-1 is still held; media-2 waits.
  ASSERT_TRUE(eventually([&] { return session.entered.load() == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(session.entered.load(), 2);
  session.holding = false;
  session.openNextGate();
  session.openNextGate();
  ASSERT_TRUE(eventually([&] { return session.batchCount() == 3; }));
  auto batches = session.snapshot();
  std::vector<std::string> media;
  for (auto& [profile, texts] : batches)
    if (profile == Profile::interactiveMedia) media.push_back(texts[0]);
  EXPECT_EQ(media, (std::vector<std::string>{"media-1", "media-2"}));
}

TEST_F(StreamFixture, ClosingDropsPendingBatchesAndRefusesLaterOnes) {
  auto stream = make();
  session.holding = true;
  stream->sendUnreliableQueued(bytes("held"), Profile::interactiveAudio, outcomes.completion("held"));
  ASSERT_TRUE(eventually([&] { return session.entered.load() == 1; }));
  stream->sendUnreliableQueued(bytes("pending"), Profile::interactiveAudio, outcomes.completion("pending"));
  pc::runBlocking([&] { return stream->close(); });
  EXPECT_EQ(outcomes.of("pending"), "Connection failed: Unreliable send queue cancelled.");
  stream->sendUnreliableQueued(bytes("after"), Profile::interactiveAudio, outcomes.completion("after"));
  EXPECT_EQ(outcomes.of("after"), "Connection failed: Unreliable send queue cancelled.");
  pc::runBlocking([&] { return stream->close(); });
  EXPECT_EQ(session.closes.load(), 1);
  EXPECT_TRUE(stream->isClosed());
  // Reliable sends still reach their handler.
  pc::runBlocking([&] { return stream->send(bytes("still")); });
  session.holding = false;
  session.openNextGate();
  ASSERT_TRUE(eventually([&] { return outcomes.of("held") == "sent"; }));
}

TEST_F(StreamFixture, AFailingCloseStillClosesAndFinishesInbound) {
  session.closeThrows = true;
  auto stream = make();
  ASSERT_TRUE(stream->yield(bytes("buffered")));
  EXPECT_THROW(pc::runBlocking([&] { return stream->close(); }), QuarnError);
  EXPECT_FALSE(stream->yield(bytes("late")));
  EXPECT_EQ(overflows.load(), 0);  // a finished buffer is not an overflow
  auto incoming = stream->incomingBytes();
  EXPECT_EQ(text(*pc::runBlocking([&] { return incoming.next(); })), "buffered");
  EXPECT_FALSE(pc::runBlocking([&] { return incoming.next(); }));
}

TEST_F(StreamFixture, InboundOverflowIsReportedOnceAndPreReservationsReturn) {
  auto stream = make(10, 2);
  auto budget = stream->incomingRetainedCapacityBudget();
  EXPECT_EQ(budget->parent(), sessionBudget);
  EXPECT_FALSE(stream->yield({}));
  EXPECT_EQ(overflows.load(), 1);
  EXPECT_TRUE(stream->yield(bytes("abc")));
  ASSERT_TRUE(budget->tryReserve(4, 1));
  EXPECT_TRUE(stream->yieldPreRetained(bytes("defg")));
  // Two payloads buffered: the next is refused, without a second report.
  EXPECT_FALSE(stream->yield(bytes("x")));
  EXPECT_EQ(overflows.load(), 1);
  EXPECT_EQ(sessionBudget->retainedBytes(), 7);
  EXPECT_EQ(sessionBudget->retainedPayloadCount(), 2);
  stream->abortInbound();
  EXPECT_EQ(sessionBudget->retainedBytes(), 0);
  // A refused pre-reserved payload gives its reservation back.
  auto other = make(10, 2);
  ASSERT_TRUE(other->incomingRetainedCapacityBudget()->tryReserve(5, 1));
  other->finishInbound();
  EXPECT_FALSE(other->yieldPreRetained(bytes("12345")));
  EXPECT_EQ(sessionBudget->retainedBytes(), 0);
}

TEST_F(StreamFixture, BatchHandlersTakeOverAndHandBackTheirPending) {
  auto stream = make(100, 10);
  std::vector<std::vector<std::string>> first;
  std::vector<std::vector<std::string>> second;
  auto recorder = [](std::vector<std::vector<std::string>>& into) {
    return [&into](std::vector<fd::Bytes> batch) {
      std::vector<std::string> texts;
      for (auto& payload : batch) texts.push_back(text(payload));
      into.push_back(texts);
    };
  };
  stream->setIncomingBytesImmediateBatchHandler(3, recorder(first));
  EXPECT_TRUE(stream->yield(bytes("a")));
  EXPECT_TRUE(stream->yield(bytes("b")));
  EXPECT_FALSE(stream->yield({}));  // empty: refused and reported as the overflow
  EXPECT_EQ(overflows.load(), 1);
  stream->setIncomingBytesImmediateBatchHandler(2, recorder(second));
  EXPECT_EQ(first, (std::vector<std::vector<std::string>>{{"a", "b"}}));
  EXPECT_TRUE(stream->yield(bytes("c")));
  EXPECT_TRUE(stream->yield(bytes("d")));
  EXPECT_EQ(second, (std::vector<std::vector<std::string>>{{"c", "d"}}));
  EXPECT_TRUE(stream->yield(bytes("e")));
  stream->clearIncomingBytesBatchHandler();
  EXPECT_EQ(second.back(), (std::vector<std::string>{"e"}));
  // Back to the buffer.
  EXPECT_TRUE(stream->yield(bytes("f")));
  auto incoming = stream->incomingBytes();
  EXPECT_EQ(text(*pc::runBlocking([&] { return incoming.next(); })), "f");
  EXPECT_EQ(sessionBudget->retainedBytes(), 0);

  // A timed handler stopped by the stream's end: nothing is left charged.
  {
    auto timed = make(100, 10);
    timed->setIncomingBytesBatchHandler(8, std::chrono::hours(1),
                                        [](std::vector<fd::Bytes>) -> boost::asio::awaitable<void> { co_return; });
    EXPECT_TRUE(timed->yield(bytes("held")));
    EXPECT_EQ(sessionBudget->retainedBytes(), 4);
  }
  EXPECT_EQ(sessionBudget->retainedBytes(), 0);
}

TEST_F(StreamFixture, AnAdoptedBudgetKeepsItsReservations) {
  auto preOpen = std::make_shared<QuarnIncomingRetainedCapacityBudget>(2 << 20, 768, sessionBudget);
  ASSERT_TRUE(preOpen->tryReserve(5, 1));
  preOpen->setMaximums(100, 4);
  Stream::Configuration configuration;
  configuration.maximumBufferedIncomingBytes = 100;
  configuration.maximumBufferedIncomingPayloads = 4;
  configuration.incomingRetainedCapacityBudget = preOpen;
  auto stream = Stream::make(8, std::nullopt, session.handlers(), std::move(configuration));
  EXPECT_EQ(stream->incomingRetainedCapacityBudget(), preOpen);
  EXPECT_TRUE(stream->yieldPreRetained(bytes("early")));
  EXPECT_EQ(sessionBudget->retainedBytes(), 5);
  EXPECT_FALSE(stream->label());
  auto other = make();
  EXPECT_TRUE(*stream == *stream);
  EXPECT_FALSE(*stream == *other);
}

TEST_F(StreamFixture, DiagnosticsAndResetGoToTheSession) {
  auto handlers = session.handlers();
  handlers.queuedUnreliableDiagnostics = [](Profile profile) -> boost::asio::awaitable<std::optional<QuarnQueuedUnreliableSendDiagnostics>> {
    QuarnQueuedUnreliableSendDiagnostics diagnostics;
    diagnostics.profile = profile;
    co_return diagnostics;
  };
  auto stream = Stream::make(9, std::nullopt, handlers);
  auto diagnostics = pc::runBlocking([&] { return stream->consumeQueuedUnreliableSendDiagnostics(Profile::throughputProbe); });
  ASSERT_TRUE(diagnostics);
  EXPECT_EQ(diagnostics->profile, Profile::throughputProbe);
  EXPECT_EQ(stream->maximumBufferedIncomingBytes(), 67'108'864);
  EXPECT_FALSE(stream->incomingRetainedCapacityBudget()->parent());
  auto plain = make();
  EXPECT_FALSE(pc::runBlocking([&] { return plain->consumeQueuedUnreliableSendDiagnostics(Profile::throughputProbe); }));
  pc::runBlocking([&] { return plain->resetQueuedUnreliableSends(Profile::throughputProbe); });
}

TEST_F(StreamFixture, WithoutABatchHandlerItemsGoOneByOne) {
  std::vector<std::string> sent;
  auto handlers = session.handlers();
  handlers.queuedUnreliableBatchSend = nullptr;
  handlers.queuedUnreliableSend = [&](fd::Bytes payload, Profile, Options options,
                                      QuarnQueuedUnreliableSendCompletion done) -> boost::asio::awaitable<void> {
    sent.push_back(text(payload) + "@" + std::to_string(options.frameID.value_or(0)));
    done(nullptr);
    co_return;
  };
  auto stream = Stream::make(10, std::nullopt, handlers);
  std::vector<Item> items;
  items.push_back(item("a", Options(std::nullopt, Importance::normal, 1)));
  items.push_back(item("b", Options(std::nullopt, Importance::normal, 2)));
  sendBatch(stream, std::move(items), Profile::interactiveMedia);
  ASSERT_TRUE(eventually([&] { return outcomes.count() == 2; }));
  EXPECT_EQ(sent, (std::vector<std::string>{"a@1", "b@2"}));
}

}  // namespace
