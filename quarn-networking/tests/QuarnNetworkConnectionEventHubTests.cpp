#include "quarn-networking/QuarnNetworkConnectionEventHub.hpp"

#include <gtest/gtest.h>

#include "platform/concurrency/Task.hpp"

namespace {

namespace qn = quarn::networking;
using EventCase = qn::QuarnNetworkConnectionEvent::Case;
using qn::QuarnNetworkConnectionEvent;
using qn::QuarnNetworkConnectionEventHub;

qn::QuarnNetworkPath pathNumber(std::uint16_t n) {
  return qn::QuarnNetworkPath(qn::QuarnNetworkPathStatus::satisfied, {}, false, false, true, false, false, false,
                              false, true, false, std::nullopt,
                              qn::QuarnNetworkEndpoint::makeHostPort(qn::QuarnNetworkHost{"127.0.0.1"}, n));
}

std::uint16_t numberOf(const QuarnNetworkConnectionEvent& event) {
  return event.path()->remoteEndpoint()->hostPort()->port;
}

// Drains a stream to its end (bounded: the hub's streams keep at most 16).
std::vector<QuarnNetworkConnectionEvent> drain(QuarnNetworkConnectionEventHub::Stream stream) {
  return platform::concurrency::runBlocking([stream]() -> boost::asio::awaitable<std::vector<QuarnNetworkConnectionEvent>> {
    std::vector<QuarnNetworkConnectionEvent> events;
    for (int i = 0; i < 64; ++i) {
      auto event = co_await stream.next();
      if (!event) break;
      events.push_back(*event);
    }
    co_return events;
  });
}

TEST(QuarnNetworkConnectionEventHubTest, KeepsTheSixteenNewestUnreadEvents) {
  QuarnNetworkConnectionEventHub hub;
  auto stream = hub.makeStream();
  for (std::uint16_t n = 1; n <= 18; ++n) hub.publishPath(pathNumber(n));
  hub.finish(QuarnNetworkConnectionEvent::makeCancelled());
  auto events = drain(stream);
  // 18 paths and the final event: the oldest three fall out.
  ASSERT_EQ(events.size(), 16u);
  EXPECT_EQ(numberOf(events.front()), 4);
  EXPECT_EQ(numberOf(events[14]), 18);
  EXPECT_EQ(events.back().kind(), EventCase::cancelled);
}

TEST(QuarnNetworkConnectionEventHubTest, LateStreamsStartWithThePathThenTheFinalEvent) {
  QuarnNetworkConnectionEventHub hub;
  hub.publishPath(pathNumber(1));
  hub.publishPath(pathNumber(2));
  auto live = hub.makeStream();
  hub.finish(QuarnNetworkConnectionEvent::makeFailed(qn::QuarnNetworkError(qn::QuarnNetworkErrorCode::closed, "gone")));
  hub.finish(QuarnNetworkConnectionEvent::makeCancelled());  // only the first final event counts
  hub.publishPath(pathNumber(3));                             // ignored after the end

  for (auto events : {drain(live), drain(hub.makeStream())}) {
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(numberOf(events[0]), 2);
    EXPECT_EQ(events[1].kind(), EventCase::failed);
    EXPECT_EQ(events[1].error()->detail(), "gone");
  }
  EXPECT_TRUE(hub.isFinished());
  EXPECT_EQ(hub.currentPath(), pathNumber(2));
}

TEST(QuarnNetworkConnectionEventHubTest, FreshHubStreamHasNoPath) {
  QuarnNetworkConnectionEventHub hub;
  auto stream = hub.makeStream();
  EXPECT_FALSE(hub.currentPath().has_value());
  hub.finish(QuarnNetworkConnectionEvent::makeCancelled());
  auto events = drain(stream);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind(), EventCase::cancelled);
}

}  // namespace
