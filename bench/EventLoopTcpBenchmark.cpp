// TCP over the event-loop backend beside plain blocking loopback sockets in
// the same run: 256 MiB in 64 KiB sends each way of measuring. Prints both
// throughputs, their ratio beside its limit (at least 0.5), and the
// nanoseconds per inbound event (one received chunk) of the backend.
// links: quarn_event_loop_backend
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bench/LoopbackSocketLoop.hpp"
#include "platform/concurrency/Task.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopNetworkBackend.hpp"

namespace {

using namespace quarn::networking;
using boost::asio::awaitable;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kTotal = 256u << 20;

double blockingBytesPerSecond() { return bench::rawLoopbackBytesPerSecond(kChunk, kTotal, kChunk); }

struct EventLoopRun {
  double bytesPerSecond = 0;
  double nanosecondsPerInboundEvent = 0;
};

EventLoopRun eventLoopBytesPerSecond() {
  return platform::concurrency::runBlocking([]() -> awaitable<EventLoopRun> {
    auto backend = std::make_shared<quarn::eventloop::QuarnEventLoopNetworkBackend>();
    QuarnNetworkListenerConfiguration listenerConfiguration(false, QuarnNetworkServiceClass::bestEffort);
    auto listener = backend->makeListener(QuarnTransportKind::tcp, listenerConfiguration);
    auto port = co_await listener->start(0);
    auto incoming = co_await listener->makeConnectionStream();
    QuarnNetworkConnectionConfiguration configuration(false, QuarnNetworkServiceClass::bestEffort);
    auto client = backend->makeConnection(QuarnNetworkEndpoint::makeHostPort(QuarnNetworkHost("127.0.0.1"), port),
                                          QuarnTransportKind::tcp, configuration);
    co_await client->start();
    auto server = *co_await incoming.next();
    co_await server->start();
    auto start = Clock::now();
    auto writer = platform::concurrency::Task<void>::spawn([client]() -> awaitable<void> {
      platform::foundation::Bytes chunk(kChunk, 'x');
      for (std::size_t sent = 0; sent < kTotal; sent += kChunk) co_await client->send(chunk);
    });
    std::size_t got = 0, events = 0;
    while (got < kTotal) {
      auto chunk = co_await server->receive(static_cast<std::int64_t>(kChunk));
      if (!chunk) break;
      got += chunk->size();
      ++events;
    }
    co_await writer.value();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    co_await client->cancel();
    co_await server->cancel();
    co_await listener->cancel();
    co_return EventLoopRun{got / seconds, seconds * 1e9 / static_cast<double>(events ? events : 1)};
  });
}

void BM_EventLoopTcpAgainstBlockingSockets(benchmark::State& state) {
  for (auto _ : state) {
    double blocking = blockingBytesPerSecond();
    auto ours = eventLoopBytesPerSecond();
    state.counters["blocking_MiB_per_s"] = blocking / (1 << 20);
    state.counters["event_loop_MiB_per_s"] = ours.bytesPerSecond / (1 << 20);
    state.counters["ratio"] = ours.bytesPerSecond / blocking;
    state.counters["ratio_limit_min"] = 0.5;
    state.counters["ns_per_inbound_event"] = ours.nanosecondsPerInboundEvent;
  }
}
BENCHMARK(BM_EventLoopTcpAgainstBlockingSockets)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
