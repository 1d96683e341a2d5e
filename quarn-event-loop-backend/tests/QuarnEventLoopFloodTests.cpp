// Floods: a stalled reader holds a TCP sender back within the read-ahead,
// and the hub's queue
// from its socket stays within its bound when the hub itself is slow.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/concurrency/Sleep.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopChannelConnection.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopDatagramDemultiplexer.hpp"
#include "quarn-event-loop-backend/detail/Channel.hpp"
#include "quarn-event-loop-backend/tests/EventLoopTestSupport.hpp"

using namespace evltest;
using namespace quarn::eventloop;

TEST(QuarnEventLoopFloodTests, AStalledReaderHoldsTheSenderBackWithinTheBound) {
  runCheck([]() -> awaitable<void> {
    auto listener = backend()->makeListener(QuarnTransportKind::tcp, plainListener());
    auto port = co_await listener->start(0);
    auto incoming = co_await listener->makeConnectionStream();
    constexpr std::int64_t flood = 96ll << 20;
    PythonPeer peer({"tcp-flood", std::to_string(port), std::to_string(flood)});
    auto accepted = co_await incoming.next();
    require(accepted.has_value(), "the flooding peer was not accepted");
    auto server = std::dynamic_pointer_cast<QuarnEventLoopChannelConnection>(*accepted);
    co_await server->start();
    // Nobody reads: the queue fills to the read-ahead and then stops
    // growing, because the channel stops reading and TCP's window holds the
    // peer back.
    std::int64_t queued = -1;
    for (int steady = 0, i = 0; steady < 5 && i < 400; ++i) {
      co_await platform::concurrency::sleepFor(std::chrono::milliseconds(50));
      auto counts = co_await server->queuedReadCounts();
      steady = counts.second == queued && queued > 0 ? steady + 1 : 0;
      queued = counts.second;
    }
    require(queued > 0, "nothing arrived");
    require(queued <= QuarnEventLoopChannelConnection::readAheadBytes,
            "more than the read-ahead was queued: " + std::to_string(queued));
    require(queued < flood, "the peer was not held back");
    // Then everything arrives once the reader reads, and the stream ends in order.
    std::int64_t drained = 0;
    for (;;) {
      auto chunk = co_await server->receive(1 << 20);
      if (!chunk) break;
      drained += static_cast<std::int64_t>(chunk->size());
    }
    require(drained == flood, "drained " + std::to_string(drained) + " of " + std::to_string(flood) + " bytes");
    co_await server->cancel();
    co_await listener->cancel();
  });
}

TEST(QuarnEventLoopFloodTests, ASlowHubKeepsItsSocketQueueWithinTheBound) {
  std::atomic<int> announced{0};
  auto hub = std::make_shared<QuarnEventLoopDatagramHub>(
      [&announced](std::shared_ptr<QuarnNetworkConnection>) -> awaitable<void> {
        announced.fetch_add(1);
        co_await platform::concurrency::sleepFor(std::chrono::seconds(2));
      });
  auto demultiplexer = std::make_shared<QuarnEventLoopDatagramDemultiplexer>(hub);
  auto& loop = detail::EventLoopGroup::shared().next();
  auto channel = platform::concurrency::runBlocking([&]() -> awaitable<std::shared_ptr<detail::DatagramChannel>> {
    co_return co_await detail::DatagramChannel::bind(loop, *detail::SocketAddress::numeric("127.0.0.1", 0),
                                                     {.reuseAddress = true, .receiveMany = true}, demultiplexer);
  });
  auto port = *channel->localAddress()->port();
  platform::concurrency::runBlocking([&]() -> awaitable<void> {
    co_await hub->attach(channel, loopback(port));
  });
  channel->startReading();

  int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(sender, 0);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::atomic<bool> done{false};
  std::size_t highest = 0, highestBytes = 0;
  std::thread watcher([&] {
    while (!done.load()) {
      highest = std::max(highest, hub->socketQueue()->pendingOperations());
      highestBytes = std::max(highestBytes, hub->socketQueue()->pendingBytes());
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  char payload[1200] = {};
  for (int i = 0; i < 200000; ++i) {
    (void)::sendto(sender, payload, sizeof payload, 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
    if (i % 2000 == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  done.store(true);
  watcher.join();
  ::close(sender);
  auto counters = hub->counters();
  EXPECT_EQ(announced.load(), 1);
  EXPECT_LE(highest, QuarnEventLoopDatagramHub::queueBound.operations);
  EXPECT_LE(highestBytes, QuarnEventLoopDatagramHub::queueBound.bytes);
  EXPECT_GT(counters.droppedByHub + counters.droppedByKernel, 0u) << "nothing was dropped: the flood was too small";
  platform::concurrency::runBlocking([&]() -> awaitable<void> {
    co_await hub->close();
    co_await channel->close();
  });
}
