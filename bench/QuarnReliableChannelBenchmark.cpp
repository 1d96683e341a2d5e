// The reliable channel over real UDP on 127.0.0.1 (the event-loop backend),
// each figure beside its limit measured in the same run:
// - sendUnreliable of 1,174-byte payloads, datagrams per second, against
//   0.3 × a raw UDP send loop of 1,200-byte datagrams on a connected socket;
// - reliable one-datagram messages (1,000 bytes) delivered per second, sent
//   and read in full, against 0.2 × the same raw UDP rate;
// - goodput of one fragmented 8 MiB message, against 0.8 × the pacing cap
//   (16 fragments of 1,174 bytes per 2 ms pause);
// - the time to deliver the largest message a receiver admits (28,582
//   fragments, 33,555,268 bytes), beside the least that the pacing allows.
// links: Quarn_reliable quarn_event_loop_backend quarn_networking test_support
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "Quarn/reliable/QuarnReliableChannel.hpp"
#include "bench/ProcessUsage.hpp"
#include "platform/concurrency/Runtime.hpp"
#include "platform/concurrency/Sleep.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopDatagramListener.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopNetworkBackend.hpp"
#include "quarn-networking/testing/QuarnLoopbackAccept.hpp"

namespace {

using boost::asio::awaitable;
using platform::foundation::Bytes;
using quarn::QuarnReliableChannel;
using namespace quarn::networking;
using Clock = std::chrono::steady_clock;

template <typename T>
T wait(awaitable<T> work, const platform::concurrency::Executor& executor = platform::concurrency::poolExecutor()) {
  return boost::asio::co_spawn(executor, std::move(work), boost::asio::use_future).get();
}

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

/// Datagrams per second of a plain send loop on a connected UDP socket.
double rawUdpRate(std::size_t count) {
  int sink = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(sink, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(sink, reinterpret_cast<sockaddr*>(&address), &length);
  int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
  ::connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof address);
  std::vector<std::uint8_t> datagram(1200, 7);
  auto start = Clock::now();
  for (std::size_t i = 0; i < count; ++i) (void)::send(sender, datagram.data(), datagram.size(), 0);
  double rate = static_cast<double>(count) / since(start);
  ::close(sender);
  ::close(sink);
  return rate;
}

/// Two started channels in data mode: a over a client connection, b over
/// the listener's connection for it.
struct Pair {
  std::shared_ptr<QuarnNetworkBackend> backend = std::make_shared<quarn::eventloop::QuarnEventLoopNetworkBackend>();
  std::shared_ptr<QuarnNetworkListener> listener;
  std::shared_ptr<quarn::QuarnIncomingRetainedCapacityBudget> budget =
      std::make_shared<quarn::QuarnIncomingRetainedCapacityBudget>(1ll << 32, 1 << 20);
  std::shared_ptr<QuarnNetworkConnection> aConnection;
  std::shared_ptr<QuarnNetworkConnection> bConnection;
  std::shared_ptr<QuarnReliableChannel> a;
  std::shared_ptr<QuarnReliableChannel> b;

  Pair() {
    listener = backend->makeListener(QuarnTransportKind::udp,
                                     QuarnNetworkListenerConfiguration(false, QuarnNetworkServiceClass::bestEffort));
    auto port = wait(listener->start(0));
    auto incoming = wait(listener->makeConnectionStream());
    auto client = backend->makeConnection(QuarnNetworkEndpoint::makeHostPort(QuarnNetworkHost{"127.0.0.1"}, port),
                                          QuarnTransportKind::udp,
                                          QuarnNetworkConnectionConfiguration(false, QuarnNetworkServiceClass::bestEffort));
    aConnection = client;
    a = QuarnReliableChannel::make(client, budget, 8192, 16'777'216);
    wait(a->startAndAwaitReady());
    wait(a->sendHandshakeMessage(Bytes{1}));
    // The listener's connection from the client's own port: a stray datagram
    // of another process at this port must not stand in for it.
    bConnection = quarn::testing::acceptFromPort(incoming, quarn::testing::localPortOf(client));
    b = QuarnReliableChannel::make(bConnection, budget, 8192, 16'777'216);
    wait(b->startAndAwaitReady());
    (void)wait(b->receiveHandshakeMessage(16));
    wait(a->prepareUnreliableReceive(65535));
    wait(b->prepareUnreliableReceive(65535));
  }
  ~Pair() {
    wait(a->closeTransport());
    wait(b->closeTransport());
    wait(listener->cancel());
  }
};

void print(const char* what, double figure, double limit, const char* unit, bool higherIsBetter = true) {
  bool ok = higherIsBetter ? figure >= limit : figure <= limit;
  std::printf("%s: %.1f %s, limit %.1f %s, ratio %.2f %s\n", what, figure, unit, limit, unit, figure / limit,
              ok ? "ok" : "BELOW LIMIT");
}

void unreliableSendRate(benchmark::State& state) {
  Pair pair;
  const std::size_t count = 50'000;
  double rate = 0, raw = 0;
  for (auto _ : state) {
    raw = rawUdpRate(200'000);
    auto run = [&]() -> awaitable<void> {
      Bytes payload(1174, 3);
      for (std::size_t i = 0; i < count; ++i) co_await pair.a->sendUnreliable(payload);
    };
    auto start = Clock::now();
    wait(run());
    rate = static_cast<double>(count) / since(start);
  }
  state.counters["datagramsPerSecond"] = rate;
  state.counters["limit"] = 0.3 * raw;
  print("sendUnreliable of 1174 bytes", rate, 0.3 * raw, "datagrams/s");
}

/// What the two ends and the listener's socket held: printed when a run fails.
void printDiagnostics(Pair& pair) {
  auto a = wait(pair.a->stateSnapshot());
  auto b = wait(pair.b->stateSnapshot());
  auto describe = [](const QuarnReliableChannel::StateSnapshot& s) {
    return s.terminalFailure ? s.terminalFailure->detail().value_or(std::string(rawValue(s.terminalFailure->reason()))) : std::string("open");
  };
  std::printf("  sender: %s; unacknowledged %zu, next sequence %u, rto %.3f s\n", describe(a).c_str(),
              a.pendingAckCount, a.nextSequence, a.rto);
  std::printf("  receiver: %s; contiguous %u, beyond it %zu, pending delivery %zu\n", describe(b).c_str(),
              b.highestContiguousReceived, b.receivedBeyondContiguousCount, b.pendingDeliveryCount);
  if (auto listener = std::dynamic_pointer_cast<quarn::eventloop::QuarnEventLoopDatagramListener>(pair.listener)) {
    auto counters = listener->hub()->counters();
    std::printf("  receiver socket: delivered %llu, dropped by the hub %llu, by the kernel %llu\n",
                static_cast<unsigned long long>(counters.delivered),
                static_cast<unsigned long long>(counters.droppedByHub),
                static_cast<unsigned long long>(counters.droppedByKernel));
  }
}

void reliableMessageRate(benchmark::State& state) {
  Pair pair;
  const int count = 20'000;
  // The receiver retains at most maxPendingDeliveryMessages messages, read or
  // held beyond a gap, and closes the channel past that; nothing on the wire
  // slows a sender for a slow reader. The sender here, as a session's own
  // flow control would, lets at most half of that run ahead of the reader.
  const int ahead = static_cast<int>(QuarnReliableChannel::maxPendingDeliveryMessages / 2);
  double rate = 0, raw = 0;
  bench::ProcessUsage usage;
  for (auto _ : state) {
    raw = rawUdpRate(200'000);
    auto received = std::make_shared<std::atomic<int>>(0);
    // Sender and reader run where a session's actor would: on the loop of
    // their channel's connection.
    auto read = [b = pair.b, received]() -> awaitable<int> {
      for (int i = 0; i < count; ++i) {
        (void)co_await b->receiveMessage(2000);
        received->fetch_add(1, std::memory_order_release);
      }
      co_return received->load();
    };
    auto reader = platform::concurrency::Task<int>::spawn(pair.bConnection->homeExecutor(), std::move(read));
    const auto usageBefore = bench::ProcessUsage::now();
    auto start = Clock::now();
    auto send = [&]() -> awaitable<void> {
      Bytes payload(1000, 4);
      for (int i = 0; i < count; ++i) {
        while (i - received->load(std::memory_order_acquire) >= ahead)
          co_await platform::concurrency::sleepFor(std::chrono::microseconds(50));
        co_await pair.a->sendMessage(payload);
      }
    };
    try {
      wait(send(), pair.aConnection->homeExecutor());
      (void)wait(reader.value());
    } catch (const std::exception& error) {
      std::printf("reliable one-datagram messages: the run failed: %s\n", error.what());
      printDiagnostics(pair);
      state.SkipWithError("the channel closed");
      return;
    }
    rate = count / since(start);
    usage = bench::ProcessUsage::now() - usageBefore;
  }
  state.counters["messagesPerSecond"] = rate;
  state.counters["limit"] = 0.2 * raw;
  print("reliable one-datagram messages delivered", rate, 0.2 * raw, "messages/s");
  std::printf("  per message: %.1f us CPU, %.2f wake-ups (load average %.1f)\n", usage.cpuMicrosPer(count),
              usage.wakeUpsPer(count), bench::loadAverage());
  if (std::getenv("QUARN_BENCH_DIAGNOSTICS")) printDiagnostics(pair);
}

/// Seconds to send `bytes` as one message and read it at the other end.
double deliverOne(Pair& pair, std::size_t bytes) {
  Bytes message(bytes);
  for (std::size_t i = 0; i < bytes; ++i) message[i] = static_cast<std::uint8_t>(i * 31);
  auto reader = platform::concurrency::Task<std::size_t>::spawn([b = pair.b]() -> awaitable<std::size_t> {
    auto got = co_await b->receiveMessage(64 << 20);
    co_return got.size();
  });
  auto start = Clock::now();
  wait(pair.a->sendMessage(std::move(message)));
  auto size = wait(reader.value());
  double seconds = since(start);
  if (size != bytes) std::printf("message arrived with %zu bytes instead of %zu\n", size, bytes);
  return seconds;
}

constexpr double pacingCap = 16.0 * 1174 / 0.002;  // bytes per second

void fragmentedGoodput(benchmark::State& state) {
  Pair pair;
  double goodput = 0;
  for (auto _ : state) goodput = (8 << 20) / deliverOne(pair, 8 << 20);
  state.counters["MBps"] = goodput / 1e6;
  state.counters["limitMBps"] = 0.8 * pacingCap / 1e6;
  print("fragmented goodput of 8 MiB", goodput / 1e6, 0.8 * pacingCap / 1e6, "MB/s");
}

void largestMessage(benchmark::State& state) {
  Pair pair;
  const std::size_t bytes = 28'582ull * 1174;
  double seconds = 0;
  for (auto _ : state) seconds = deliverOne(pair, bytes);
  const double least = static_cast<double>((28'582 - 1) / 16) * 0.002;
  state.counters["seconds"] = seconds;
  std::printf("largest message (%zu bytes) delivered in %.2f s; the pacing alone takes %.2f s (%.2f x)\n", bytes,
              seconds, least, seconds / least);
}

}  // namespace

BENCHMARK(unreliableSendRate)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(reliableMessageRate)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(fragmentedGoodput)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(largestMessage)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
