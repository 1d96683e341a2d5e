#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Quarn/session-records/QuarnIncomingRetainedCapacityBudget.hpp"

namespace {

using quarn::QuarnIncomingRetainedCapacityBudget;
using Budget = std::shared_ptr<QuarnIncomingRetainedCapacityBudget>;

Budget makeBudget(std::int64_t bytes, std::int64_t payloads, Budget parent = nullptr) {
  return std::make_shared<QuarnIncomingRetainedCapacityBudget>(bytes, payloads, std::move(parent));
}

void expectRetained(const Budget& budget, std::int64_t bytes, std::int64_t payloads) {
  EXPECT_EQ(budget->retainedBytes(), bytes);
  EXPECT_EQ(budget->retainedPayloadCount(), payloads);
}

TEST(QuarnIncomingRetainedCapacityBudgetTests, LimitsAreRaisedToOne) {
  auto budget = makeBudget(0, -5);
  EXPECT_EQ(budget->maximumBytes(), 1);
  EXPECT_EQ(budget->maximumPayloadCount(), 1);
  EXPECT_TRUE(budget->tryReserve(1, 1));
  EXPECT_FALSE(budget->tryReserve(1, 0));
}

TEST(QuarnIncomingRetainedCapacityBudgetTests, ReservationsAreRefusedByRoomAndByAmount) {
  auto budget = makeBudget(100, 10);
  EXPECT_FALSE(budget->tryReserve(0, 0));
  EXPECT_FALSE(budget->tryReserve(-1, 1));
  EXPECT_FALSE(budget->tryReserve(1, -1));
  expectRetained(budget, 0, 0);
  ASSERT_TRUE(budget->tryReserve(60, 1));
  EXPECT_FALSE(budget->tryReserve(41, 1));
  EXPECT_TRUE(budget->tryReserve(40, 1));
  expectRetained(budget, 100, 2);
  EXPECT_TRUE(budget->tryReserve(0, 8));
  EXPECT_FALSE(budget->tryReserve(0, 1));
}

TEST(QuarnIncomingRetainedCapacityBudgetTests, EveryLevelMustHaveRoom) {
  auto root = makeBudget(100, 100);
  auto session = makeBudget(1000, 1000, root);
  auto stream = makeBudget(1000, 1000, session);
  ASSERT_TRUE(root->tryReserve(95, 1));
  EXPECT_FALSE(stream->tryReserve(10, 1));
  expectRetained(stream, 0, 0);
  expectRetained(session, 0, 0);
  expectRetained(root, 95, 1);
  EXPECT_TRUE(stream->tryReserve(5, 1));
  expectRetained(stream, 5, 1);
  expectRetained(session, 5, 1);
  expectRetained(root, 100, 2);
}

TEST(QuarnIncomingRetainedCapacityBudgetTests, ReleaseIsClampedAndChargesTheParentWhatWasReleased) {
  auto root = makeBudget(1000, 100);
  auto child = makeBudget(1000, 100, root);
  ASSERT_TRUE(root->tryReserve(7, 1));
  ASSERT_TRUE(child->tryReserve(100, 1));
  child->release(500, 3);
  expectRetained(child, 0, 0);
  expectRetained(root, 7, 1);
  child->release(5, 1);  // retains nothing: the parent is not touched
  child->release(0, 0);
  expectRetained(root, 7, 1);
  ASSERT_TRUE(child->tryReserve(10, 2));
  child->release(-4, 1);
  expectRetained(child, 10, 1);
  expectRetained(root, 17, 2);
}

TEST(QuarnIncomingRetainedCapacityBudgetTests, SetParentOnlyOnAnUnchargedOrphan) {
  auto root = makeBudget(100, 10);
  auto other = makeBudget(100, 10);
  auto child = makeBudget(100, 10);
  EXPECT_FALSE(child->setParent(child));
  EXPECT_FALSE(child->setParent(nullptr));
  ASSERT_TRUE(child->tryReserve(1, 1));
  EXPECT_FALSE(child->setParent(root));
  child->release(1, 1);
  EXPECT_TRUE(child->setParent(root));
  EXPECT_FALSE(child->setParent(other));
  EXPECT_EQ(child->parent(), root);
  ASSERT_TRUE(child->tryReserve(3, 1));
  expectRetained(root, 3, 1);
  expectRetained(other, 0, 0);
}

TEST(QuarnIncomingRetainedCapacityBudgetTests, DestructionReturnsWhatIsRetained) {
  auto root = makeBudget(100, 10);
  {
    auto child = makeBudget(100, 10, root);
    ASSERT_TRUE(child->tryReserve(10, 2));
    expectRetained(root, 10, 2);
  }
  expectRetained(root, 0, 0);
}

TEST(QuarnIncomingRetainedCapacityBudgetTests, AdoptedBudgetTakesNewMaximumsAndKeepsItsReservations) {
  auto root = makeBudget(1 << 20, 1000);
  auto preOpen = makeBudget(2 << 20, 768, root);
  ASSERT_TRUE(preOpen->tryReserve(300, 3));
  preOpen->setMaximums(400, 0);
  EXPECT_EQ(preOpen->maximumBytes(), 400);
  EXPECT_EQ(preOpen->maximumPayloadCount(), 1);
  expectRetained(preOpen, 300, 3);
  EXPECT_FALSE(preOpen->tryReserve(1, 1));  // already above the payload maximum
  preOpen->setMaximums(400, 10);
  EXPECT_TRUE(preOpen->tryReserve(100, 1));
  EXPECT_FALSE(preOpen->tryReserve(1, 1));
  expectRetained(root, 400, 4);
}

TEST(QuarnIncomingRetainedCapacityBudgetTests, ConcurrentReservationsNeverPassALimitAndAllComeBack) {
  // Four threads reserve and release through a chain whose root holds only
  // two payloads: no level may ever count more than its maximum, a refusal
  // at the root leaves nothing behind below it, and all returns to zero.
  auto root = makeBudget(1 << 20, 2);
  auto session = makeBudget(1 << 20, 1000, root);
  std::vector<Budget> streams;
  for (int i = 0; i < 4; ++i) streams.push_back(makeBudget(1 << 20, 1000, session));
  std::atomic<bool> overLimit{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, stream = streams[t]] {
      for (int i = 0; i < 20'000; ++i) {
        if (!stream->tryReserve(3, 1)) continue;
        if (root->retainedPayloadCount() > 2 || session->retainedPayloadCount() > 1000) overLimit = true;
        stream->release(3, 1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(overLimit.load());
  for (const auto& budget : streams) expectRetained(budget, 0, 0);
  expectRetained(session, 0, 0);
  expectRetained(root, 0, 0);
}

}  // namespace
