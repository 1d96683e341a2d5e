// A framed connection over TCP on 127.0.0.1 whose reader falls behind a
// sender at full rate: the reader's lag holds the sender back (the backend
// stops reading, TCP's window fills), nothing is lost or reordered, the
// connection stays open and what waits for the reader stays within the
// receive bounds. One row per backend; each runs for 10 s.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>

#include "Quarn/session-records/QuarnIncomingRetainedCapacityBudget.hpp"
#include "Quarn/transport/QuarnFramedConnection.hpp"
#include "Quarn/transport/tests/TransportTestSupport.hpp"
#include "platform/concurrency/Sleep.hpp"
#include "platform/concurrency/Task.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopChannelConnection.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopNetworkBackend.hpp"
#include "test-support/TestSupport.hpp"

namespace quarn {
namespace {

using networking::QuarnNetworkBackend;
using networking::QuarnNetworkConnectionConfiguration;
using networking::QuarnNetworkEndpoint;
using networking::QuarnNetworkHost;
using networking::QuarnNetworkListenerConfiguration;
using networking::QuarnNetworkServiceClass;
using platform::foundation::Bytes;
using SlowReaderClock = std::chrono::steady_clock;

struct SlowReaderOutcome {
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  std::uint64_t outOfOrder = 0;
  std::int64_t largestQueuedBytes = 0;
  std::int64_t largestRetainedBytes = 0;
  std::string failure;
};

constexpr std::size_t slowReaderFrameBytes = 64 * 1024;
/// Frames that a run sends at least: more than 64 MiB, the tests' budget.
constexpr std::uint64_t slowReaderMinimumFrames = 1000;

Bytes numberedFrame(std::uint64_t number) {
  Bytes payload(slowReaderFrameBytes, static_cast<std::uint8_t>(number * 31));
  std::memcpy(payload.data(), &number, sizeof number);
  return payload;
}

SlowReaderOutcome runSlowReader(const transporttest::NamedBackend& kind,
                                std::shared_ptr<QuarnIncomingRetainedCapacityBudget> budget,
                                std::chrono::seconds duration) {
  return testsupport::runAwaitable(
      [&kind, budget, duration]() -> boost::asio::awaitable<SlowReaderOutcome> {
        auto backend = kind.make();
        auto listener =
            backend->makeListener(networking::QuarnTransportKind::tcp,
                                  QuarnNetworkListenerConfiguration(false, QuarnNetworkServiceClass::bestEffort));
        auto port = co_await listener->start(0);
        auto incoming = co_await listener->makeConnectionStream();
        auto client =
            backend->makeConnection(QuarnNetworkEndpoint::makeHostPort(QuarnNetworkHost("127.0.0.1"), port),
                                    networking::QuarnTransportKind::tcp,
                                    QuarnNetworkConnectionConfiguration(false, QuarnNetworkServiceClass::bestEffort));
        auto sender = QuarnFramedConnection::make(client, nullptr, std::chrono::seconds(60));
        co_await sender->startAndAwaitReady();
        auto server = *co_await incoming.next();
        auto receiver = QuarnFramedConnection::make(server, budget, std::chrono::seconds(60));
        co_await receiver->startAndAwaitReady();
        auto eventLoopServer = std::dynamic_pointer_cast<eventloop::QuarnEventLoopChannelConnection>(server);

        SlowReaderOutcome outcome;
        std::atomic<bool> stop{false};
        std::atomic<std::uint64_t> sent{0};
        auto writer = platform::concurrency::Task<std::string>::spawn(
            [sender, &stop, &sent]() -> boost::asio::awaitable<std::string> {
              try {
                for (std::uint64_t n = 0; !stop.load(); ++n) {
                  co_await sender->sendMessage(numberedFrame(n));
                  sent.store(n + 1);
                }
              } catch (const std::exception& error) {
                co_return std::string("send: ") + error.what();
              }
              co_return std::string();
            });
        const auto start = SlowReaderClock::now();
        auto pauseAt = start + std::chrono::milliseconds(50);
        try {
          for (;;) {
            const auto now = SlowReaderClock::now();
            // At least `duration`, and on until more frames went than the
            // receiver's budget could hold, however slow the build: the reader
            // must have fallen behind for the run to show anything.
            if (!stop.load() && now >= start + duration &&
                (sent.load() > slowReaderMinimumFrames || now >= start + 6 * duration)) {
              stop.store(true);
            }
            if (stop.load() && outcome.received == sent.load() && writer.isFinished()) break;
            if (now >= pauseAt) {
              // 50 ms of work in every 100 ms: the reader reads nothing meanwhile.
              co_await platform::concurrency::sleepFor(std::chrono::milliseconds(50));
              pauseAt = SlowReaderClock::now() + std::chrono::milliseconds(50);
              if (eventLoopServer) {
                auto counts = co_await eventLoopServer->queuedReadCounts();
                outcome.largestQueuedBytes = std::max(outcome.largestQueuedBytes, counts.second);
              }
              outcome.largestRetainedBytes = std::max(outcome.largestRetainedBytes, budget->retainedBytes());
            }
            auto frame = co_await receiver->receiveMessage(1 << 20);
            std::uint64_t number = 0;
            if (frame.size() == slowReaderFrameBytes) std::memcpy(&number, frame.data(), sizeof number);
            if (frame.size() != slowReaderFrameBytes || number != outcome.received ||
                frame.back() != static_cast<std::uint8_t>(number * 31)) {
              ++outcome.outOfOrder;
            }
            ++outcome.received;
          }
        } catch (const std::exception& error) {
          outcome.failure = std::string("receive: ") + error.what();
          stop.store(true);
        }
        if (!outcome.failure.empty()) co_await sender->closeTransport();
        auto sendFailure = co_await writer.value();
        if (outcome.failure.empty()) outcome.failure = sendFailure;
        outcome.sent = sent.load();
        co_await sender->closeTransport();
        co_await receiver->closeTransport();
        co_await listener->cancel();
        co_return outcome;
      }(),
      7 * duration + std::chrono::seconds(60));
}

TEST(QuarnFramedSlowReader, AReaderThatFallsBehindSlowsTheSenderAndLosesNothing) {
  for (const auto& kind : transporttest::bothBackends()) {
    SCOPED_TRACE(kind.name);
    auto budget = std::make_shared<QuarnIncomingRetainedCapacityBudget>(64 << 20, 4096);
    auto outcome = runSlowReader(kind, budget, std::chrono::seconds(10));
    EXPECT_EQ(outcome.failure, "");
    EXPECT_GT(outcome.sent, slowReaderMinimumFrames);
    EXPECT_EQ(outcome.received, outcome.sent);
    EXPECT_EQ(outcome.outOfOrder, 0u);
    EXPECT_LE(outcome.largestQueuedBytes, eventloop::QuarnEventLoopChannelConnection::maximumQueuedReadBytes);
    EXPECT_LE(outcome.largestRetainedBytes, 64 << 20);
    EXPECT_EQ(budget->retainedBytes(), 0);
  }
}

}  // namespace
}  // namespace quarn
