// Writes made straight to a stream channel's socket on its loop: a lone
// write leaves at once; writes made back to back behind it within one turn
// of the loop are held back, to leave in full segments, until the loop moves
// on, and then none is held.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/concurrency/Actor.hpp"
#include "quarn-event-loop-backend/detail/Channel.hpp"
#include "quarn-event-loop-backend/detail/EventLoop.hpp"
#include "quarn-event-loop-backend/tests/EventLoopTestSupport.hpp"
#include "test-support/RawLoopbackClient.hpp"

using namespace evltest;

TEST(QuarnEventLoopStreamWriteTests, WritesMadeBackToBackLeaveTogetherOnceTheLoopMovesOn) {
  namespace detail = quarn::eventloop::detail;
  // The peer is a plain socket that reads nothing.
  testsupport::RawLoopbackListener listener;
  auto remote = detail::SocketAddress::numeric("127.0.0.1", listener.port());
  ASSERT_TRUE(remote.has_value());

  constexpr int kWrites = 21;
  constexpr std::size_t kBytes = 1000;
  struct Seen {
    int lone = -1, held = -1, after = -1;
  };
  Seen seen;
  int peer = -1;
  runCheck([&]() -> awaitable<void> {
    auto channel =
        co_await detail::StreamChannel::connect(detail::EventLoopGroup::shared().local(), *remote, std::nullopt,
                                                std::chrono::seconds(5), std::make_shared<RecordingHandler>());
    peer = listener.accept();
    require(peer >= 0, "the connection was not accepted");
    // The bytes the channel's socket holds back, not yet sent.
    auto unsent = [channel] {
      int n = 0;
      ::ioctl(channel->descriptor(), SIOCOUTQNSD, &n);
      return n;
    };
    auto onLoop = [channel, unsent, &seen]() -> awaitable<void> {
      for (int i = 0; i < kWrites; ++i) {
        Bytes next = filledBytes(kBytes, static_cast<std::uint8_t>(i));
        require(channel->writeNow(next).complete, "the socket did not take a write");
        if (i == 0) seen.lone = unsent();
      }
      seen.held = unsent();
      // A handler queued on the loop behind the writes.
      co_await boost::asio::post(channel->eventLoop().executor(), boost::asio::use_awaitable);
      seen.after = unsent();
    };
    co_await platform::concurrency::runOn(channel->eventLoop().executor(), std::move(onLoop));
    co_await channel->close();
  });
  EXPECT_EQ(seen.lone, 0) << "a lone write waited for the loop to move on";
  EXPECT_GT(seen.held, 0) << "writes made back to back left one by one";
  EXPECT_EQ(seen.after, 0) << "bytes stayed held after the loop moved on";
  if (peer >= 0) {
    Bytes all(kWrites * kBytes), expected;
    std::size_t got = 0;
    while (got < all.size()) {
      const auto n = ::recv(peer, all.data() + got, all.size() - got, MSG_DONTWAIT);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    for (int i = 0; i < kWrites; ++i) {
      auto part = filledBytes(kBytes, static_cast<std::uint8_t>(i));
      expected.insert(expected.end(), part.begin(), part.end());
    }
    EXPECT_TRUE(all == expected) << "the bytes came altered or out of order";
    ::close(peer);
  }
}
