// Hand-offs to a loop whose handler memory is a slot of their owner's: the
// slot serves one hand-off at a time, is free again when the handler runs
// (so the handler may hand off again through it), and a hand-off made while
// it is taken gets memory of its own; every handler runs once, in the order
// the hand-offs were made.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include <boost/asio/post.hpp>

#include "quarn-event-loop-backend/detail/EventLoop.hpp"

namespace {

using quarn::eventloop::detail::EventLoop;
using quarn::eventloop::detail::EventLoopGroup;
using quarn::eventloop::detail::HandlerSlot;

TEST(QuarnEventLoopHandlerSlotTests, OverlappingHandOffsThroughOneSlotAllRunInOrder) {
  EventLoop& loop = EventLoopGroup::shared().next();
  HandlerSlot slot;
  std::vector<int> ran;
  std::vector<bool> slotTakenWhileRunning;
  std::promise<void> done;
  std::promise<void> release;
  // The loop waits while the hand-offs are made, so they all overlap the first.
  boost::asio::post(loop.executor(), [wait = release.get_future().share()] { wait.wait(); });
  constexpr int kHandOffs = 8;
  for (int i = 0; i < kHandOffs; ++i) {
    loop.post(slot, [&, i] {
      ran.push_back(i);
      slotTakenWhileRunning.push_back(slot.taken());
      if (i == kHandOffs - 1) done.set_value();
    });
    EXPECT_TRUE(slot.taken()) << "a queued hand-off did not use the slot";
  }
  release.set_value();
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  std::vector<int> expected;
  for (int i = 0; i < kHandOffs; ++i) expected.push_back(i);
  EXPECT_EQ(ran, expected);
  EXPECT_FALSE(slotTakenWhileRunning.front()) << "the slot was still taken while its handler ran";
  EXPECT_FALSE(slot.taken());
}

TEST(QuarnEventLoopHandlerSlotTests, AHandlerHandsOffAgainThroughItsOwnSlot) {
  EventLoop& loop = EventLoopGroup::shared().next();
  HandlerSlot slot;
  std::promise<int> done;
  int rounds = 0;
  struct Again {
    EventLoop* loop;
    HandlerSlot* slot;
    int* rounds;
    std::promise<int>* done;
    void operator()() const {
      // Each round finds the slot free and takes it again for the next.
      if (slot->taken() || ++*rounds == 1000) return done->set_value(*rounds);
      loop->post(*slot, *this);
      if (!slot->taken()) return done->set_value(-*rounds);
    }
  };
  loop.execute(slot, Again{&loop, &slot, &rounds, &done});
  auto result = done.get_future();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(result.get(), 1000) << "a hand-off made from its own handler did not reuse the slot";
}

}  // namespace
