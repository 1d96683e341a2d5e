// TCP over the event-loop backend beside plain blocking loopback sockets in
// the same run: 256 MiB in 64 KiB sends each way of measuring. Prints both
// throughputs, their ratio beside its limit (at least 0.5), the nanoseconds
// per inbound event (one received chunk) of the backend, and for each way the
// CPU time and thread wake-ups per 64 KiB sent, with the load average.
//
// The reader runs where the library's own readers of a connection run (the
// framed connection, the session): on the connection's home loop, so a
// received chunk reaches it without a thread hand-off.
// links: quarn_event_loop_backend
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "bench/LoopbackSocketLoop.hpp"
#include "bench/ProcessUsage.hpp"
#include "platform/concurrency/Actor.hpp"
#include "platform/concurrency/Task.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopNetworkBackend.hpp"

namespace {

using namespace quarn::networking;
using boost::asio::awaitable;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kTotal = 256u << 20;
constexpr double kSends = static_cast<double>(kTotal / kChunk);

struct Run {
  double bytesPerSecond = 0;
  double nanosecondsPerInboundEvent = 0;
  bench::ProcessUsage used;
};

Run blockingRun() {
  const auto before = bench::ProcessUsage::now();
  const double rate = bench::rawLoopbackBytesPerSecond(kChunk, kTotal, kChunk);
  return {rate, 0, bench::ProcessUsage::now() - before};
}

Run eventLoopRun() {
  return platform::concurrency::runBlocking([]() -> awaitable<Run> {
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
    const auto before = bench::ProcessUsage::now();
    auto start = Clock::now();
    auto writer = platform::concurrency::Task<void>::spawn(client->homeExecutor(), [client]() -> awaitable<void> {
      platform::foundation::Bytes chunk(kChunk, 'x');
      for (std::size_t sent = 0; sent < kTotal; sent += kChunk) co_await client->send(chunk);
    });
    auto reader = [server]() -> awaitable<std::size_t> {
      std::size_t got = 0, events = 0;
      while (got < kTotal) {
        auto chunk = co_await server->receive(static_cast<std::int64_t>(kChunk));
        if (!chunk) break;
        got += chunk->size();
        ++events;
      }
      co_return events;
    };
    const auto events = co_await platform::concurrency::runOn(server->homeExecutor(), std::move(reader));
    co_await writer.value();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const auto used = bench::ProcessUsage::now() - before;
    co_await client->cancel();
    co_await server->cancel();
    co_await listener->cancel();
    co_return Run{kTotal / seconds, seconds * 1e9 / static_cast<double>(events ? events : 1), used};
  });
}

void BM_EventLoopTcpAgainstBlockingSockets(benchmark::State& state) {
  for (auto _ : state) {
    const auto blocking = blockingRun();
    const auto ours = eventLoopRun();
    const double ratio = ours.bytesPerSecond / blocking.bytesPerSecond;
    std::printf(
        "event-loop TCP, 64 KiB: %.0f against %.0f MiB/s blocking, ratio %.2f (limit 0.5) %s; per 64 KiB: "
        "%.1f against %.1f us CPU, %.2f against %.2f wake-ups; load %.1f\n",
        ours.bytesPerSecond / (1 << 20), blocking.bytesPerSecond / (1 << 20), ratio, ratio >= 0.5 ? "ok" : "BELOW",
        ours.used.cpuMicrosPer(kSends), blocking.used.cpuMicrosPer(kSends), ours.used.wakeUpsPer(kSends),
        blocking.used.wakeUpsPer(kSends), bench::loadAverage());
    state.counters["blocking_MiB_per_s"] = blocking.bytesPerSecond / (1 << 20);
    state.counters["event_loop_MiB_per_s"] = ours.bytesPerSecond / (1 << 20);
    state.counters["ratio"] = ratio;
    state.counters["ratio_limit_min"] = 0.5;
    state.counters["ns_per_inbound_event"] = ours.nanosecondsPerInboundEvent;
    state.counters["cpu_us_per_send"] = ours.used.cpuMicrosPer(kSends);
    state.counters["blocking_cpu_us_per_send"] = blocking.used.cpuMicrosPer(kSends);
    state.counters["wake_ups_per_send"] = ours.used.wakeUpsPer(kSends);
    state.counters["blocking_wake_ups_per_send"] = blocking.used.wakeUpsPer(kSends);
  }
}
BENCHMARK(BM_EventLoopTcpAgainstBlockingSockets)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
