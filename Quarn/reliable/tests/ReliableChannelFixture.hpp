// A reliable channel over an in-memory datagram connection, driven by a
// manual clock: the test plays the peer by injecting datagrams and reading
// what the channel sent.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Quarn/foundation/QuarnError.hpp"
#include "Quarn/reliable/QuarnReliableChannel.hpp"
#include "Quarn/reliable/tests/ReliableChannelStateMatchers.hpp"
#include "Quarn/reliable/tests/ReliableTestSupport.hpp"
#include "test-support/TestSupport.hpp"

namespace reltest {

using quarn::QuarnConnectionFailure;
using quarn::QuarnConnectionFailureReason;
using quarn::QuarnError;
using quarn::QuarnReliableChannel;
using quarn::QuarnReliablePacketFlags;
using Flags = quarn::QuarnReliablePacketFlags;

template <typename T>
T run(boost::asio::awaitable<T> work) {
  return testsupport::runAwaitable(std::move(work));
}

/// The failure carried by a QuarnError::connectionFailed, or none.
inline std::optional<QuarnConnectionFailure> carriedFailure(const QuarnError& error) {
  if (error.kind() != QuarnError::Kind::connectionFailed || !error.underlyingError()) return std::nullopt;
  try {
    std::rethrow_exception(error.underlyingError());
  } catch (const QuarnConnectionFailure& failure) {
    return failure;
  } catch (...) {
  }
  return std::nullopt;
}

/// The QuarnError `work` throws; fails the test when it throws nothing.
template <typename T>
QuarnError expectQuarnError(boost::asio::awaitable<T> work) {
  try {
    (void)testsupport::runAwaitable(std::move(work));
  } catch (const QuarnError& error) {
    return error;
  }
  ADD_FAILURE() << "no QuarnError thrown";
  return QuarnError::timeout();
}
inline QuarnError expectQuarnError(boost::asio::awaitable<void> work) {
  try {
    testsupport::runAwaitable(std::move(work));
  } catch (const QuarnError& error) {
    return error;
  }
  ADD_FAILURE() << "no QuarnError thrown";
  return QuarnError::timeout();
}

class ChannelFixture : public ::testing::Test {
 protected:
  void SetUp() override { start(8192, 16'777'216); }
  void TearDown() override {
    if (channel) run(channel->closeTransport());
  }

  void start(std::int64_t packets, std::int64_t bytes) {
    if (channel) run(channel->closeTransport());
    connection = std::make_shared<MemoryDatagramConnection>();
    channel = QuarnReliableChannel::make(connection, budget, packets, bytes, clock);
    run(channel->startAndAwaitReady());
  }

  QuarnReliableChannel::StateSnapshot state() { return run(channel->stateSnapshot()); }

  /// Injects a datagram and waits until the channel has taken it in.
  void inject(const Bytes& bytes) {
    connection->inject(bytes);
    // The receive loop handles datagrams in order; a snapshot taken after an
    // ack-only probe that changes nothing proves this one was handled.
    settle();
  }
  /// The receive loop handles a datagram before it receives again, so a
  /// waiting receive with nothing queued means everything injected was taken in.
  void settle() {
    ASSERT_TRUE(testsupport::eventually([&] { return std::pair(connection->inboxEmpty(), connection->isCancelled()); },
                                        ::testing::Ne(std::pair(false, false))));
  }
  void enterDataMode() { run(channel->prepareUnreliableReceive(65535)); }

  /// Advances the manual clock in steps of the retransmission period.
  void advance(double seconds) {
    const auto step = std::chrono::milliseconds(50);
    for (double done = 0; done < seconds - 1e-9; done += 0.05) {
      // One sweep per step: the timer sleeps on this clock.
      auto before = state().retrySweepCount;
      clock->advance(step);
      if (state().isClosed) return;
      ASSERT_TRUE(testsupport::eventually([&] { return state(); }, sweptPastOrClosed(before)));
    }
  }

  std::vector<quarn::QuarnReliablePacketHeader> sentHeaders() {
    std::vector<quarn::QuarnReliablePacketHeader> headers;
    for (const auto& bytes : connection->sent()) headers.push_back(headerOf(bytes));
    return headers;
  }

  std::shared_ptr<platform::concurrency::ManualClock> clock = std::make_shared<platform::concurrency::ManualClock>();
  std::shared_ptr<quarn::QuarnIncomingRetainedCapacityBudget> budget =
      std::make_shared<quarn::QuarnIncomingRetainedCapacityBudget>(1ll << 32, 1 << 20);
  std::shared_ptr<MemoryDatagramConnection> connection;
  std::shared_ptr<QuarnReliableChannel> channel;
};

}  // namespace reltest
