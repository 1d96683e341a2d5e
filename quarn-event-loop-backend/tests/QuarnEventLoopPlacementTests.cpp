// Which loop carries each channel: a channel's callbacks run on its own
// loop's thread, and an accepted connection goes to a loop that carries the
// fewest streams, so the two ends of a connection within the process, and
// connections that one loop makes, never share a thread while another loop
// has none.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/concurrency/Actor.hpp"
#include "platform/concurrency/Sleep.hpp"
#include "quarn-event-loop-backend/detail/Channel.hpp"
#include "quarn-event-loop-backend/detail/EventLoop.hpp"
#include "quarn-event-loop-backend/tests/EventLoopTestSupport.hpp"

using namespace evltest;
namespace detail = quarn::eventloop::detail;

TEST(QuarnEventLoopPlacementTests, AChannelsCallbacksRunOnItsOwnLoopAndTheTwoEndsOnTwoLoops) {
  runCheck([]() -> awaitable<void> {
    auto& group = detail::EventLoopGroup::shared();
    require(group.size() >= 2, "the runtime runs fewer than two loops");
    auto acceptedHandler = std::make_shared<RecordingHandler>();
    auto connectedHandler = std::make_shared<RecordingHandler>();
    auto pair = co_await streamChannelPair(connectedHandler, acceptedHandler);
    auto& connected = pair.connected;
    auto& server = pair.accepted;
    require(&server->eventLoop() != &connected->eventLoop(), "the two ends of the connection share a loop");

    co_await connected->writeAndFlush(filledBytes(200'000, 0x11));
    co_await server->writeAndFlush(filledBytes(3'000, 0x22));
    for (int i = 0; i < 1000 && (acceptedHandler->seen().bytes < 200'000 || connectedHandler->seen().bytes < 3'000);
         ++i)
      co_await platform::concurrency::sleepFor(std::chrono::milliseconds(2));
    co_await connected->close();
    for (int i = 0; i < 1000 && !acceptedHandler->seen().inactive; ++i)
      co_await platform::concurrency::sleepFor(std::chrono::milliseconds(2));
    co_await server->close();
    co_await pair.listening->close();

    for (const auto& [name, handler, bytes] :
         {std::tuple{"the accepted end", acceptedHandler, std::size_t{200'000}},
          std::tuple{"the connecting end", connectedHandler, std::size_t{3'000}}}) {
      const auto seen = handler->seen();
      require(seen.bytes == bytes, std::string(name) + " did not read every byte");
      require(seen.inactive, std::string(name) + " was never reported inactive");
      require(seen.offLoop == 0, std::string(name) + " ran " + std::to_string(seen.offLoop) + " of " +
                                     std::to_string(seen.callbacks) + " callbacks off its own loop");
    }
  });
}

TEST(QuarnEventLoopPlacementTests, ConnectionsMadeOnOneLoopAreAcceptedOnAllTheOthers) {
  // Each accepted end goes to a loop with the fewest streams: the maker's loop
  // carries every client, so the accepted ends take one other loop each.
  runCheck([]() -> awaitable<void> {
    const auto maker = platform::concurrency::currentEventLoop();
    const auto others = platform::concurrency::eventLoopCount() - 1;
    auto listener = backend()->makeListener(QuarnTransportKind::tcp, plainListener());
    auto port = co_await listener->start(0);
    auto incoming = co_await listener->makeConnectionStream();
    std::vector<std::shared_ptr<QuarnNetworkConnection>> connections;
    std::set<std::size_t> serverLoops;
    for (std::size_t i = 0; i < others; ++i) {
      auto client = backend()->makeConnection(loopback(port), QuarnTransportKind::tcp, plainConnection());
      co_await client->start();
      auto server = co_await incoming.next();
      require(server.has_value(), "a connection was not accepted");
      co_await (*server)->start();
      require(co_await loopOf(client->homeExecutor()) == maker, "a client does not live where it was made");
      auto home = co_await loopOf((*server)->homeExecutor());
      require(home.has_value() && home != maker, "an accepted end shares the loop of the clients");
      require(serverLoops.insert(*home).second, "two accepted ends share a loop while another carries none");
      connections.push_back(client);
      connections.push_back(*server);
    }
    for (auto& connection : connections) co_await connection->cancel();
    co_await listener->cancel();
  });
}
