// Two channels over real UDP sockets on 127.0.0.1, through a seeded lossy
// relay (python/lossy_relay.py) that drops, reorders, duplicates and delays.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>

#include "Quarn/reliable/tests/ReliableChannelFixture.hpp"
#include "platform/concurrency/Sleep.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopChannelConnection.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopNetworkBackend.hpp"
#include "test-support/RefusingUdpPort.hpp"

namespace {

using namespace reltest;

/// The relay process; closing its standard input ends it.
class Relay {
 public:
  Relay(int seed, double loss, int seconds) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string script = QUARN_RELIABLE_TEST_DIR "/python/lossy_relay.py";
    std::vector<std::string> args{"/usr/bin/python3", script, std::to_string(seed), std::to_string(loss),
                                  std::to_string(seconds)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    toRelay_ = in[1];
    fromRelay_ = ::fdopen(out[0], "r");
    if (std::fscanf(fromRelay_, "%hu %hu", &portA, &portB) != 2) throw std::runtime_error("relay did not start");
  }
  ~Relay() {
    ::close(toRelay_);
    int status = 0;
    for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) ::usleep(20'000);
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    std::fclose(fromRelay_);
  }
  std::uint16_t portA = 0;
  std::uint16_t portB = 0;

 private:
  pid_t pid_ = 0;
  int toRelay_ = -1;
  FILE* fromRelay_ = nullptr;
};

Bytes relayPattern(std::size_t n, std::uint32_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed * 131 + i * 7);
  return b;
}

/// Two channels joined through the relay, past the handshake, in data mode.
struct RelayedPair {
  std::shared_ptr<quarn::QuarnIncomingRetainedCapacityBudget> budget;
  std::shared_ptr<QuarnReliableChannel> a;
  std::shared_ptr<QuarnReliableChannel> b;
};

RelayedPair connectThroughRelay(const Relay& relay) {
  auto backend = std::make_shared<quarn::eventloop::QuarnEventLoopNetworkBackend>();
  auto configuration = QuarnNetworkConnectionConfiguration(false, QuarnNetworkServiceClass::bestEffort);
  auto to = [](std::uint16_t port) { return QuarnNetworkEndpoint::makeHostPort(QuarnNetworkHost("127.0.0.1"), port); };
  auto budget = std::make_shared<quarn::QuarnIncomingRetainedCapacityBudget>(1ll << 32, 1 << 20);
  auto a = QuarnReliableChannel::make(backend->makeConnection(to(relay.portA), QuarnTransportKind::udp, configuration),
                                      budget, 8192, 16'777'216);
  auto b = QuarnReliableChannel::make(backend->makeConnection(to(relay.portB), QuarnTransportKind::udp, configuration),
                                      budget, 8192, 16'777'216);
  run(a->startAndAwaitReady());
  run(b->startAndAwaitReady());
  // The relay learns each side from its first datagram; a channel in
  // handshake mode drops unreliable ones.
  run(a->sendUnreliable(Bytes{0}));
  run(b->sendUnreliable(Bytes{0}));
  auto hello = relayPattern(3000, 1);
  run(a->sendHandshakeMessage(hello));
  EXPECT_EQ(run(b->receiveHandshakeMessage(65'536)), hello);
  run(b->sendHandshakeMessage(Bytes{2}));
  EXPECT_EQ(run(a->receiveHandshakeMessage(16)), Bytes{2});
  run(a->prepareUnreliableReceive(65'535));
  run(b->prepareUnreliableReceive(65'535));
  return {budget, a, b};
}

TEST(ReliableChannelUdpRelay, TheRelayKeepsEachSidesFirstAddressAndDropsAStrangersDatagrams) {
  // A stranger's datagram at a relay port (a retrying channel of another test,
  // on a reused port) neither reaches the other side nor takes the replies.
  Relay relay(1, 0.0, 30);
  testsupport::LoopbackUdpSocket a, b, stranger;
  a.sendTo(relay.portA, "a0");  // side A is known; side B not yet, so it goes nowhere
  b.sendTo(relay.portB, "b0");
  ASSERT_EQ(a.receive(5000), "b0");
  a.sendTo(relay.portA, "a1");
  EXPECT_EQ(b.receive(5000), "a1");
  stranger.sendTo(relay.portA, "stranger");
  stranger.sendTo(relay.portB, "stranger");
  a.sendTo(relay.portA, "a2");
  EXPECT_EQ(b.receive(5000), "a2");
  b.sendTo(relay.portB, "b1");
  EXPECT_EQ(a.receive(5000), "b1");
  EXPECT_EQ(stranger.receive(200), std::nullopt);
  EXPECT_EQ(a.receive(200), std::nullopt);
  EXPECT_EQ(b.receive(200), std::nullopt);
}

TEST(ReliableChannelUdpRelay, MessagesArriveExactlyOnceInOrderThroughALossyRelay) {
  Relay relay(7, 0.05, 60);
  auto pair = connectThroughRelay(relay);
  auto a = pair.a;
  auto b = pair.b;

  constexpr int count = 60;
  auto size = [](int i) { return static_cast<std::size_t>(1 + (i * 1543) % 9000); };
  auto reader = platform::concurrency::Task<int>::spawn([b, size]() -> boost::asio::awaitable<int> {
    int matched = 0;
    for (int i = 0; i < count; ++i) {
      auto message = co_await b->receiveMessage(1 << 20);
      if (message == relayPattern(size(i), 100 + static_cast<std::uint32_t>(i))) ++matched;
    }
    co_return matched;
  });
  for (int i = 0; i < count; ++i) {
    run(a->sendMessage(relayPattern(size(i), 100 + static_cast<std::uint32_t>(i))));
    if (i % 3 == 0) run(b->sendMessage(relayPattern(10, static_cast<std::uint32_t>(i))));
  }
  for (int i = 0; i < count; i += 3) EXPECT_EQ(run(a->receiveMessage(100)), relayPattern(10, static_cast<std::uint32_t>(i)));
  EXPECT_EQ(testsupport::runAwaitable(reader.value(), std::chrono::seconds(60)), count);
  EXPECT_FALSE(run(a->stateSnapshot()).isClosed);
  EXPECT_FALSE(run(b->stateSnapshot()).isClosed);
  run(a->closeTransport());
  run(b->closeTransport());
}

// A sender at full rate for 10 s against a reader that works `work` and then
// pauses for `pause`, in turn, through 10 % loss with reordering: what the
// reader has not taken holds the sender back, so every message arrives once
// and in order, the channel stays open and the receiver keeps no more than
// its bounds.
void runAgainstASlowReader(std::chrono::milliseconds work, std::chrono::milliseconds pause) {
  Relay relay(11, 0.10, 120);
  auto pair = connectThroughRelay(relay);
  auto budget = pair.budget;
  auto a = pair.a;
  auto b = pair.b;
  using SlowClock = std::chrono::steady_clock;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto sent = std::make_shared<std::atomic<std::uint32_t>>(0);
  auto size = [](std::uint32_t i) { return static_cast<std::size_t>(1 + (i * 2749) % 4000); };
  auto writer =
      platform::concurrency::Task<std::string>::spawn([a, stop, sent, size]() -> boost::asio::awaitable<std::string> {
        try {
          for (std::uint32_t i = 0; !stop->load(); ++i) {
            co_await a->sendMessage(relayPattern(size(i), i));
            sent->store(i + 1);
          }
        } catch (const std::exception& error) {
          co_return std::string(error.what());
        }
        co_return std::string();
      });
  struct Outcome {
    std::uint32_t received = 0;
    std::uint32_t mismatched = 0;
    std::int64_t largestRetained = 0;
    std::string failure;
  };
  auto reader = platform::concurrency::Task<Outcome>::spawn(
      [b, budget, stop, sent, writer, size, work, pause]() -> boost::asio::awaitable<Outcome> {
        Outcome outcome;
        const auto start = SlowClock::now();
        auto pauseAt = start + work;
        try {
          for (;;) {
            const auto now = SlowClock::now();
            if (now >= start + std::chrono::seconds(10)) stop->store(true);
            if (stop->load() && writer.isFinished() && outcome.received == sent->load()) break;
            if (now >= pauseAt) {
              co_await platform::concurrency::sleepFor(pause);
              pauseAt = SlowClock::now() + work;
              outcome.largestRetained = std::max(outcome.largestRetained, budget->retainedBytes());
            }
            auto message = co_await b->receiveMessage(1 << 20);
            if (message != relayPattern(size(outcome.received), outcome.received)) ++outcome.mismatched;
            ++outcome.received;
          }
        } catch (const std::exception& error) {
          outcome.failure = error.what();
          stop->store(true);
        }
        co_return outcome;
      });
  auto outcome = testsupport::runAwaitable(reader.value(), std::chrono::seconds(90));
  EXPECT_EQ(outcome.failure, "");
  if (!outcome.failure.empty()) run(a->close(std::nullopt));  // a writer waiting for room ends too
  EXPECT_EQ(testsupport::runAwaitable(writer.value(), std::chrono::seconds(60)), "");
  EXPECT_GT(sent->load(), 500u);
  EXPECT_EQ(outcome.received, sent->load());
  EXPECT_EQ(outcome.mismatched, 0u);
  EXPECT_LE(outcome.largestRetained,
            QuarnReliableChannel::maxPendingDeliveryBytes + QuarnReliableChannel::maxPendingFragmentBytes);
  auto state = run(b->stateSnapshot());
  EXPECT_FALSE(state.isClosed) << (state.terminalFailure ? state.terminalFailure->detail().value_or("") : "");
  EXPECT_FALSE(run(a->stateSnapshot()).isClosed);
  run(a->closeTransport());
  run(b->closeTransport());
}

TEST(ReliableChannelUdpRelay, AReaderThatFallsBehindSlowsTheSenderThroughALossyRelay) {
  runAgainstASlowReader(std::chrono::milliseconds(50), std::chrono::milliseconds(50));
}

TEST(ReliableChannelUdpRelay, AReaderThatStopsForSixSecondsHoldsTheSenderThroughALossyRelay) {
  runAgainstASlowReader(std::chrono::milliseconds(2000), std::chrono::milliseconds(6000));
}

TEST(ReliableChannelUdpRelay, AHelloRefusedByAClosedPortArrivesOnceThePeerListens) {
  // The peer's port refuses at first; the peer then binds it beside the refusing socket.
  testsupport::RefusingUdpPort refusing;
  auto backend = std::make_shared<quarn::eventloop::QuarnEventLoopNetworkBackend>();
  auto to = [](std::uint16_t port) { return QuarnNetworkEndpoint::makeHostPort(QuarnNetworkHost("127.0.0.1"), port); };
  auto budget = std::make_shared<quarn::QuarnIncomingRetainedCapacityBudget>(1ll << 32, 1 << 20);
  auto aConnection = std::dynamic_pointer_cast<quarn::eventloop::QuarnEventLoopChannelConnection>(
      backend->makeConnection(to(refusing.port()), QuarnTransportKind::udp,
                              QuarnNetworkConnectionConfiguration(false, QuarnNetworkServiceClass::bestEffort)));
  auto a = QuarnReliableChannel::make(aConnection, budget, 8192, 16'777'216);
  run(a->startAndAwaitReady());
  auto hello = relayPattern(3000, 5);
  run(a->sendHandshakeMessage(hello));
  // The hello's fragments are refused; wait until the channel's socket has
  // read such a report and passed over it.
  run([aConnection]() -> boost::asio::awaitable<void> {
    for (int i = 0; i < 500 && co_await aConnection->reportedDatagramErrors() == 0; ++i)
      co_await platform::concurrency::sleepFor(std::chrono::milliseconds(10));
  }());
  ASSERT_GT(run(aConnection->reportedDatagramErrors()), 0u) << "no ICMP error reached the channel's socket";
  EXPECT_FALSE(run(a->stateSnapshot()).isClosed);

  // The peer now listens on the refused port; the hello's retransmission reaches it.
  auto aPort = run(aConnection->localEndpoint())->hostPort()->port;
  auto b = QuarnReliableChannel::make(
      backend->makeConnection(to(aPort), QuarnTransportKind::udp,
                              QuarnNetworkConnectionConfiguration(false, std::nullopt, std::nullopt, refusing.port(),
                                                                  QuarnNetworkServiceClass::bestEffort)),
      budget, 8192, 16'777'216);
  run(b->startAndAwaitReady());
  EXPECT_EQ(run(b->receiveHandshakeMessage(65'536)), hello);
  run(b->sendHandshakeMessage(Bytes{9}));
  EXPECT_EQ(run(a->receiveHandshakeMessage(16)), Bytes{9});
  run(a->sendMessage(relayPattern(20, 6)));
  EXPECT_EQ(run(b->receiveMessage(100)), relayPattern(20, 6));
  EXPECT_FALSE(run(a->stateSnapshot()).isClosed);
  EXPECT_FALSE(run(b->stateSnapshot()).isClosed);
  run(a->closeTransport());
  run(b->closeTransport());
}

}  // namespace
