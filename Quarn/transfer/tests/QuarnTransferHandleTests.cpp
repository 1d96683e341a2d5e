#include <gtest/gtest.h>

#include <atomic>

#include "Quarn/transfer/QuarnIncomingTransfer.hpp"
#include "Quarn/transfer/QuarnOutgoingTransfer.hpp"
#include "test-support/TestSupport.hpp"

namespace {

using quarn::QuarnIncomingTransfer;
using quarn::QuarnOutgoingTransfer;
using quarn::QuarnTransferProgress;
using quarn::QuarnTransferState;
using testsupport::runAwaitable;

QuarnTransferProgress progressAt(std::uint64_t bytes, QuarnTransferState state) {
  return QuarnTransferProgress{platform::foundation::UUID(), "name", bytes, 100, state};
}

// Every value a stream gives until it ends (or `limit` values).
std::vector<QuarnTransferProgress> drain(const QuarnOutgoingTransfer::ProgressStream& stream, std::size_t limit = 100) {
  auto body = [stream, limit]() -> boost::asio::awaitable<std::vector<QuarnTransferProgress>> {
    std::vector<QuarnTransferProgress> seen;
    while (seen.size() < limit) {
      auto next = co_await stream.next();
      if (!next) break;
      seen.push_back(*next);
    }
    co_return seen;
  };
  return runAwaitable(body(), std::chrono::seconds(10));
}

TEST(QuarnTransferHandleTest, EachConsumerSeesAChangeOnceAndNothingAfterTheTerminalState) {
  auto handle = QuarnOutgoingTransfer::make({}, {});
  auto observer = handle->makeProgressObserver();
  const auto ten = progressAt(10, QuarnTransferState::transferring);
  handle->publish(ten);
  auto early = drain(observer, 1);
  EXPECT_EQ(early, std::vector<QuarnTransferProgress>{ten});
  handle->publish(ten);
  handle->publish(progressAt(100, QuarnTransferState::completed));
  handle->publish(progressAt(100, QuarnTransferState::failed));
  EXPECT_EQ(drain(observer), std::vector<QuarnTransferProgress>{progressAt(100, QuarnTransferState::completed)});
  // The handle's own stream read only now keeps just the newest value.
  EXPECT_EQ(drain(handle->progressEvents()),
            std::vector<QuarnTransferProgress>{progressAt(100, QuarnTransferState::completed)});
  // An observer made after the end gets the terminal value and ends too.
  EXPECT_EQ(drain(handle->makeProgressObserver()),
            std::vector<QuarnTransferProgress>{progressAt(100, QuarnTransferState::completed)});
}

TEST(QuarnTransferHandleTest, AnObserverStartsWithTheNextChangeAndASlowReaderSeesTheNewest) {
  auto handle = QuarnIncomingTransfer::make({}, {}, {});
  handle->publish(progressAt(0, QuarnTransferState::offered));
  auto observer = handle->makeProgressObserver();
  for (std::uint64_t i = 1; i <= 10; ++i) handle->publish(progressAt(i, QuarnTransferState::transferring));
  handle->publish(progressAt(10, QuarnTransferState::declined));
  handle->publish(progressAt(10, QuarnTransferState::cancelled));
  EXPECT_EQ(drain(observer), std::vector<QuarnTransferProgress>{progressAt(10, QuarnTransferState::declined)});
  EXPECT_EQ(drain(handle->progressEvents()),
            std::vector<QuarnTransferProgress>{progressAt(10, QuarnTransferState::declined)});
}

TEST(QuarnTransferHandleTest, ActionsReachTheirHandlersAndPassErrorsOn) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto handle = QuarnIncomingTransfer::make(
      {},
      [calls](std::shared_ptr<quarn::QuarnTransferSink>, std::uint64_t offset) -> boost::asio::awaitable<void> {
        calls->fetch_add(1);
        if (offset > 5) throw std::runtime_error("too far");
        co_return;
      },
      [calls]() -> boost::asio::awaitable<void> {
        calls->fetch_add(10);
        co_return;
      });
  runAwaitable(handle->accept(nullptr, 0));
  EXPECT_THROW(runAwaitable(handle->accept(nullptr, 6)), std::runtime_error);
  runAwaitable(handle->decline());
  EXPECT_EQ(calls->load(), 12);
  // Handlers that do nothing (as the engine's do once it is gone) return normally.
  auto orphan = QuarnOutgoingTransfer::make({}, []() -> boost::asio::awaitable<void> { co_return; });
  runAwaitable(orphan->cancel());
}

}  // namespace
