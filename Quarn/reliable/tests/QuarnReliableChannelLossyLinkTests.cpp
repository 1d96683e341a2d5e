// Two channels over a scripted link that drops, duplicates, reorders and
// delays datagrams, on the real clock or on a manual clock that the test
// moves only while nothing is under way.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>

#include "Quarn/reliable/tests/ReliableChannelFixture.hpp"

namespace {

using namespace reltest;

Bytes pattern(std::size_t n, std::uint32_t seed) {
  Bytes b(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& byte : b) {
    x = x * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(x >> 16);
  }
  return b;
}

struct Pair {
  std::shared_ptr<quarn::QuarnIncomingRetainedCapacityBudget> budget =
      std::make_shared<quarn::QuarnIncomingRetainedCapacityBudget>(1ll << 32, 1 << 20);
  std::shared_ptr<MemoryDatagramConnection> aLink = std::make_shared<MemoryDatagramConnection>();
  std::shared_ptr<MemoryDatagramConnection> bLink = std::make_shared<MemoryDatagramConnection>();
  std::shared_ptr<QuarnReliableChannel> a;
  std::shared_ptr<QuarnReliableChannel> b;

  explicit Pair(std::int64_t aWindow = 8192, std::shared_ptr<platform::concurrency::ManualClock> manual = nullptr)
      : clock(std::move(manual)) {
    MemoryDatagramConnection::join(aLink, bLink);
    aLink->setDelayClock(clock);
    bLink->setDelayClock(clock);
    a = QuarnReliableChannel::make(aLink, budget, aWindow, 16'777'216, clock);
    b = QuarnReliableChannel::make(bLink, budget, 8192, 16'777'216, clock);
    run(a->startAndAwaitReady());
    run(b->startAndAwaitReady());
  }
  ~Pair() {
    run(a->closeTransport());
    run(b->closeTransport());
  }

  /// What either side still has under way, empty once nothing is: no
  /// datagram waits for a receive or a due delay, no acknowledgement or
  /// retransmission is on its way to the link, and a second look finds no
  /// traffic since the first.
  std::string underWay() {
    const auto activity = aLink->activityCount() + bLink->activityCount();
    std::string busy;
    auto lookAt = [&busy](const std::string& side, const std::shared_ptr<QuarnReliableChannel>& channel,
                          const std::shared_ptr<MemoryDatagramConnection>& link) {
      if (!link->inboxEmpty() && !link->isCancelled()) busy += side + ": a datagram waits for a receive; ";
      if (link->hasDueDelayedDatagrams()) busy += side + ": a delayed datagram is due; ";
      if (const auto inFlight = run(channel->stateSnapshot()).sendsInFlight; inFlight != 0)
        busy += side + ": " + std::to_string(inFlight) + " sends in flight; ";
    };
    lookAt("a", a, aLink);
    lookAt("b", b, bLink);
    if (aLink->activityCount() + bLink->activityCount() != activity) busy += "traffic since the first look";
    return busy;
  }

  /// Moves the manual clock one retransmission period once both sides are
  /// quiet, and waits for both retransmission sweeps of the new time.
  void step() {
    ASSERT_TRUE(testsupport::eventually([&] { return underWay(); }, ::testing::IsEmpty(), std::chrono::seconds(30)));
    const auto aSweeps = run(a->stateSnapshot()).retrySweepCount;
    const auto bSweeps = run(b->stateSnapshot()).retrySweepCount;
    clock->advance(std::chrono::milliseconds(50));
    ASSERT_TRUE(testsupport::eventually(
        [&] {
          auto sa = run(a->stateSnapshot());
          auto sb = run(b->stateSnapshot());
          return std::pair(sa, sb);
        },
        ::testing::Pair(sweptPastOrClosed(aSweeps), sweptPastOrClosed(bSweeps)), std::chrono::seconds(30)));
  }

  std::shared_ptr<platform::concurrency::ManualClock> clock;
};

/// Drops, holds back, duplicates or delays datagrams by a seeded script.
MemoryDatagramConnection::Script lossy(double loss, std::uint32_t seed) {
  auto random = std::make_shared<std::mt19937>(seed);
  return [random, loss](std::size_t, const Bytes&) {
    double roll = std::uniform_real_distribution<double>(0, 1)(*random);
    if (roll < loss) return LinkAction::drop;
    if (roll < loss * 1.5) return LinkAction::holdForNext;
    if (roll < loss * 2.0) return LinkAction::duplicate;
    if (roll < loss * 2.25) return LinkAction::delay50ms;
    return LinkAction::forward;
  };
}

MemoryDatagramConnection::Script onIndex(std::size_t index, LinkAction action) {
  return [index, action](std::size_t n, const Bytes&) { return n == index ? action : LinkAction::forward; };
}

TEST(ReliableChannelLossyLink, HandshakeAndDataSurviveTargetedFaults) {
  struct Row {
    const char* name;
    bool scriptOnSender;
    MemoryDatagramConnection::Script script;
    std::size_t helloBytes;
  };
  const Row rows[] = {
      {"sequence 0 of a two-fragment hello dropped", true, onIndex(0, LinkAction::drop), 2000},
      {"fragments 0 and 1 of a hello swapped", true, onIndex(0, LinkAction::holdForNext), 2000},
      {"the acknowledgement of a hello lost", false, onIndex(0, LinkAction::drop), 100},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Pair pair;
    (row.scriptOnSender ? pair.aLink : pair.bLink)->setScript(row.script);
    auto hello = pattern(row.helloBytes, 1);
    run(pair.a->sendHandshakeMessage(hello));
    EXPECT_EQ(run(pair.b->receiveHandshakeMessage(65'536)), hello);
    // The receiver moves on to data at once; a hello sent again must not end it.
    run(pair.b->prepareUnreliableReceive(65'535));
    ASSERT_TRUE(testsupport::eventually([&] { return run(pair.a->stateSnapshot()).pendingAckCount; }, 0));
    run(pair.a->prepareUnreliableReceive(65'535));
    auto data = pattern(5000, 2);
    run(pair.a->sendMessage(data));
    EXPECT_EQ(run(pair.b->receiveMessage(1 << 20)), data);
    EXPECT_FALSE(run(pair.a->stateSnapshot()).isClosed);
    EXPECT_FALSE(run(pair.b->stateSnapshot()).isClosed);
  }
}

TEST(ReliableChannelLossyLink, ALongMessageWaitsForRoomInASmallWindow) {
  Pair pair(16);
  pair.bLink->setScript([](std::size_t, const Bytes&) { return LinkAction::delay50ms; });
  run(pair.b->prepareUnreliableReceive(65'535));
  auto message = pattern(40 * 1174, 3);
  auto reader = platform::concurrency::Task<Bytes>::spawn(pair.b->receiveMessage(1 << 20));
  run(pair.a->sendMessage(message));
  EXPECT_EQ(run(reader.value()), message);
  EXPECT_FALSE(run(pair.a->stateSnapshot()).isClosed);
  EXPECT_FALSE(run(pair.b->stateSnapshot()).isClosed);
}

// The sender tries a lost fragment often enough before the receiver's
// reassembly limit (five seconds without a new fragment) that one fragment
// lost again and again on a lossy link still arrives and the channel lives
// on: here it is lost on each of its first eight sends.
TEST(ReliableChannelLossyLink, AFragmentLostOnItsFirstEightSendsStillArrivesWithinTheReassemblyLimit) {
  Pair pair(8192, std::make_shared<platform::concurrency::ManualClock>());
  auto drops = std::make_shared<int>(0);
  pair.aLink->setScript([drops](std::size_t, const Bytes& datagram) {
    const auto header = headerOf(datagram);
    if (!header.flags.contains(Flags::fragment) || header.fragmentIndex != 0 || *drops == 8) return LinkAction::forward;
    ++*drops;
    return LinkAction::drop;
  });
  run(pair.a->prepareUnreliableReceive(65'535));
  run(pair.b->prepareUnreliableReceive(65'535));
  const auto message = pattern(2'000, 7);
  auto reader = platform::concurrency::Task<Bytes>::spawn(pair.b->receiveMessage(1 << 20));
  run(pair.a->sendMessage(message));
  for (int steps = 0; steps < 400 && !reader.isFinished(); ++steps) {  // 20 s of the channels' time at the most
    pair.step();
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_EQ(*drops, 8);
  const auto received = run(pair.b->stateSnapshot());
  ASSERT_FALSE(received.isClosed) << received.terminalFailure->detail().value_or("");
  EXPECT_FALSE(run(pair.a->stateSnapshot()).isClosed);
  EXPECT_EQ(run(reader.value()), message);
}

TEST(ReliableChannelLossyLink, EveryMessageArrivesExactlyOnceInOrderUnderLoss) {
  // On a manual clock, moved only while nothing is under way: however slow
  // the machine or the build, no retransmission or reassembly limit passes
  // while the datagrams it waits for are still on their way.
  for (double loss : {0.0, 0.03, 0.06, 0.10}) {
    SCOPED_TRACE("loss " + std::to_string(loss));
    Pair pair(8192, std::make_shared<platform::concurrency::ManualClock>());
    pair.aLink->setScript(lossy(loss, 11));
    pair.bLink->setScript(lossy(loss, 12));
    run(pair.a->prepareUnreliableReceive(65'535));
    run(pair.b->prepareUnreliableReceive(65'535));
    constexpr int count = 120;
    auto sizes = [](int i) { return static_cast<std::size_t>(1 + (i * 977) % 6000); };
    auto readAll = [](std::shared_ptr<QuarnReliableChannel> channel, int n, std::uint32_t salt,
                      decltype(sizes) size) -> boost::asio::awaitable<int> {
      int matched = 0;
      for (int i = 0; i < n; ++i) {
        auto message = co_await channel->receiveMessage(1 << 20);
        if (message == pattern(size(i), salt + static_cast<std::uint32_t>(i))) ++matched;
      }
      co_return matched;
    };
    auto atB = platform::concurrency::Task<int>::spawn(readAll(pair.b, count, 100, sizes));
    auto atA = platform::concurrency::Task<int>::spawn(readAll(pair.a, count / 4, 500, sizes));
    for (int i = 0; i < count; ++i) {
      run(pair.a->sendMessage(pattern(sizes(i), 100 + static_cast<std::uint32_t>(i))));
      if (i % 4 == 0) run(pair.b->sendMessage(pattern(sizes(i / 4), 500 + static_cast<std::uint32_t>(i / 4))));
    }
    // Until everything is read and acknowledged (so that the close does not
    // linger), and ten minutes of the channels' time at the most: far
    // beyond what the losses need.
    auto settled = [&] {
      return atA.isFinished() && atB.isFinished() && run(pair.a->stateSnapshot()).pendingAckCount == 0 &&
             run(pair.b->stateSnapshot()).pendingAckCount == 0;
    };
    for (int steps = 0; steps < 12'000 && !settled(); ++steps) {
      pair.step();
      if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_EQ(testsupport::runAwaitable(atB.value(), std::chrono::seconds(60)), count);
    EXPECT_EQ(testsupport::runAwaitable(atA.value(), std::chrono::seconds(60)), count / 4);
    EXPECT_FALSE(run(pair.a->stateSnapshot()).isClosed);
    EXPECT_FALSE(run(pair.b->stateSnapshot()).isClosed);
  }
}

}  // namespace
