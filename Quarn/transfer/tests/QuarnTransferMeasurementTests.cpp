// The benchmarks' timed steps: each waits for what it claims to time, and
// none takes a stream that belongs to an earlier step.
#include <gtest/gtest.h>

#include <atomic>

#include "Quarn/transfer/tests/TransferMeasurements.hpp"
#include "platform/concurrency/Sleep.hpp"

namespace {

using quarn::QuarnTransferState;
using quarn::transfertesting::MemorySource;
using quarn::transfertesting::TransferSessionPair;
using testsupport::runAwaitable;

// A sink that is still storing when the sender has already completed.
class SlowFinalizingSink final : public quarn::QuarnTransferSink {
 public:
  boost::asio::awaitable<void> truncate(std::uint64_t) override { co_return; }
  boost::asio::awaitable<void> write(platform::foundation::ByteView, std::uint64_t) override { co_return; }
  boost::asio::awaitable<void> finalize(const quarn::QuarnTransferOffer&, std::uint64_t) override {
    co_await platform::concurrency::sleepFor(std::chrono::milliseconds(300));
    finalized = true;
  }
  std::atomic<bool> finalized = false;
};

class TransferMeasurementTest : public ::testing::Test {
 protected:
  void TearDown() override { pair.close(); }
  TransferSessionPair pair = TransferSessionPair::connect(quarn::networking::QuarnTransportKind::tcp, {});
};

TEST_F(TransferMeasurementTest, ATimedTransferEndsWithTheReceiver) {
  auto sink = std::make_shared<SlowFinalizingSink>();
  const auto run = quarn::transfertesting::timeTransfer(pair, std::make_shared<MemorySource>(1), sink);
  EXPECT_EQ(run.sent, QuarnTransferState::completed);
  EXPECT_EQ(run.received, QuarnTransferState::completed);
  EXPECT_TRUE(sink->finalized);
  EXPECT_EQ(runAwaitable(pair.receiving->incomingTransferCount()), 0);
}

TEST_F(TransferMeasurementTest, TheEchoAnswersOnItsOwnStreamWhenAnEarlierOneArrivesFirst) {
  // A stream the peer opens after the echo starts but before its own, as a
  // finished transfer's data stream can: answering it would leave the round
  // trip waiting for ever.
  auto echoing = quarn::transfertesting::startEcho(pair, "measured.echo");
  auto early = runAwaitable(pair.initiator->openStream(std::string("measured.earlier")));
  runAwaitable(early->send(platform::foundation::Bytes(1, 0x07)));
  auto stream = runAwaitable(pair.initiator->openStream(std::string("measured.echo")));
  auto back = stream->incomingBytes();
  auto ping = [&stream, &back]() -> boost::asio::awaitable<std::optional<platform::foundation::Bytes>> {
    co_await stream->send(platform::foundation::Bytes(1, 0x01));
    co_return co_await back.next();
  };
  const auto reply = runAwaitable(ping(), std::chrono::seconds(10));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply, platform::foundation::Bytes(1, 0x01));
  runAwaitable(echoing.value());
  runAwaitable(early->close());
  runAwaitable(stream->close());
  // And the benchmark's own round trip, after a transfer whose data stream
  // may still be arriving.
  (void)quarn::transfertesting::timeTransfer(pair, std::make_shared<MemorySource>(1),
                                             std::make_shared<quarn::transfertesting::DiscardingSink>());
  EXPECT_GT(quarn::transfertesting::roundTripSeconds(pair), 0.0);
}

}  // namespace
