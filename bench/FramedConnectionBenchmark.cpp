// The framed connection over TCP on 127.0.0.1, with the library's own Asio
// backend and with the event-loop backend at both ends, each figure beside
// its limit measured in the same run:
// - frames of 16 KiB, 256 KiB and 1 MiB, payload bytes per second against
//   0.5 x a raw blocking-socket loop of 256 KiB writes and reads. Both move
//   the same 256 MiB, timed, each after an untimed warm-up of 64 MiB on the
//   same connection (the framed one in its own frame size): a fresh
//   connection spends its first tens of milliseconds growing its socket
//   buffers and faulting in fresh memory, which would otherwise weigh on
//   whichever side moves fewer bytes;
// - 64-byte frames per second against 0.3 x a raw loop of 68-byte writes.
// Beside each figure: the CPU time and thread wake-ups of the process per
// MiB (large frames) or per frame (64-byte frames), ours against the raw
// loop's for the same bytes, and the load average.
//
// One case per backend (--benchmark_filter=event, or =Asio).
// links: Quarn quarn_event_loop_backend
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "Quarn/transport/QuarnFramedConnection.hpp"
#include "Quarn/transport/QuarnNetworkFrameworkBackend.hpp"
#include "bench/LoopbackSocketLoop.hpp"
#include "bench/ProcessUsage.hpp"
#include "platform/concurrency/Task.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopNetworkBackend.hpp"

namespace {

using namespace quarn::networking;
using boost::asio::awaitable;
using quarn::QuarnFramedConnection;
using Clock = std::chrono::steady_clock;

struct Pair {
  std::shared_ptr<QuarnFramedConnection> sender;
  std::shared_ptr<QuarnFramedConnection> receiver;
  std::shared_ptr<QuarnNetworkListener> listener;
};

awaitable<Pair> connectPair(std::shared_ptr<QuarnNetworkBackend> backend) {
  QuarnNetworkListenerConfiguration listenerConfiguration(false, QuarnNetworkServiceClass::bestEffort);
  auto listener = backend->makeListener(QuarnTransportKind::tcp, listenerConfiguration);
  auto port = co_await listener->start(0);
  auto incoming = co_await listener->makeConnectionStream();
  QuarnNetworkConnectionConfiguration configuration(false, QuarnNetworkServiceClass::bestEffort);
  auto client = backend->makeConnection(QuarnNetworkEndpoint::makeHostPort(QuarnNetworkHost("127.0.0.1"), port),
                                        QuarnTransportKind::tcp, configuration);
  auto sender = QuarnFramedConnection::make(client, nullptr, std::chrono::seconds(60));
  co_await sender->startAndAwaitReady();
  auto server = *co_await incoming.next();
  auto receiver = QuarnFramedConnection::make(server, nullptr, std::chrono::seconds(60));
  co_await receiver->startAndAwaitReady();
  co_return Pair{sender, receiver, listener};
}

struct Backend {
  const char* name;
  std::shared_ptr<QuarnNetworkBackend> (*make)();
};

const Backend kBackends[] = {
    {"Asio", [] { return std::shared_ptr<QuarnNetworkBackend>(std::make_shared<quarn::QuarnNetworkFrameworkBackend>()); }},
    {"event loop",
     [] { return std::shared_ptr<QuarnNetworkBackend>(std::make_shared<quarn::eventloop::QuarnEventLoopNetworkBackend>()); }},
};

struct Rate {
  double bytesPerSecond = 0;
  double framesPerSecond = 0;
  bench::ProcessUsage used;
};

/// `count` frames of `size` bytes through the pair, the writer and the reader each on its connection's home loop.
awaitable<void> transfer(const Pair& pair, std::size_t size, std::size_t count) {
  auto sender = pair.sender;
  auto writer = platform::concurrency::Task<void>::spawn(sender->connection()->homeExecutor(),
                                                         [sender, size, count]() -> awaitable<void> {
                                                           const platform::foundation::Bytes payload(size, 'x');
                                                           for (std::size_t i = 0; i < count; ++i)
                                                             co_await sender->sendMessage(payload);
                                                         });
  auto receiver = pair.receiver;
  auto reader = platform::concurrency::Task<void>::spawn(
      receiver->connection()->homeExecutor(), [receiver, count]() -> awaitable<void> {
        std::size_t frames = 0;
        while (frames < count) {
          auto batch = co_await receiver->receiveMessageBatch(1 << 21, 256);
          frames += batch.size();
        }
      });
  co_await reader.value();
  co_await writer.value();
}

/// `count` frames of `size` bytes, timed, after `warmUpCount` untimed ones on the same pair.
Rate framedRate(const Backend& kind, std::size_t size, std::size_t count, std::size_t warmUpCount = 0) {
  return platform::concurrency::runBlocking([&kind, size, count, warmUpCount]() -> awaitable<Rate> {
    auto backend = kind.make();
    auto pair = co_await connectPair(backend);
    if (warmUpCount > 0) co_await transfer(pair, size, warmUpCount);
    const auto before = bench::ProcessUsage::now();
    auto start = Clock::now();
    co_await transfer(pair, size, count);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const auto used = bench::ProcessUsage::now() - before;
    co_await pair.sender->closeTransport();
    co_await pair.receiver->closeTransport();
    co_await pair.listener->cancel();
    co_return Rate{static_cast<double>(size * count) / seconds, static_cast<double>(count) / seconds, used};
  });
}

/// The raw loop's rate and its usage, from a fresh connection.
Rate rawRate(std::size_t chunk, std::size_t total) {
  const auto before = bench::ProcessUsage::now();
  const double bytes = bench::rawLoopbackBytesPerSecond(chunk, total);
  return {bytes, bytes / static_cast<double>(chunk), bench::ProcessUsage::now() - before};
}

/// The raw loop's rate and its usage for `total` bytes, after `warmUp` untimed ones on the same connection.
Rate warmRawRate(std::size_t chunk, std::size_t total, std::size_t warmUp) {
  const auto run = bench::rawLoopbackRun(chunk, total, 256 * 1024, warmUp);
  return {run.bytesPerSecond, run.bytesPerSecond / static_cast<double>(chunk), run.used};
}

void print(const std::string& what, double figure, double limit, const char* unit, const char* per, double cpu,
           double rawCpu, double wakeUps, double rawWakeUps) {
  std::printf(
      "%s: %.1f %s, limit %.1f %s, ratio %.2f %s; per %s %.2f against %.2f us CPU, %.2f against %.2f "
      "wake-ups; load %.1f\n",
      what.c_str(), figure, unit, limit, unit, figure / limit, figure >= limit ? "ok" : "BELOW", per, cpu, rawCpu,
      wakeUps, rawWakeUps, bench::loadAverage());
}

void largeFrames(benchmark::State& state, const Backend* backend) {
  constexpr std::size_t total = 256u << 20;
  constexpr std::size_t warmUp = 64u << 20;
  constexpr double mib = total >> 20;
  for (auto _ : state) {
    const auto raw = warmRawRate(256 * 1024, total, warmUp);
    const double limit = 0.5 * raw.bytesPerSecond / (1 << 20);
    for (std::size_t size : {16u * 1024, 256u * 1024, 1024u * 1024}) {
      const auto ours = framedRate(*backend, size, total / size, warmUp / size);
      const std::string what = "framed " + std::to_string(size / 1024) + " KiB frames (" + backend->name + ")";
      print(what, ours.bytesPerSecond / (1 << 20), limit, "MiB/s", "MiB", ours.used.cpuMicrosPer(mib),
            raw.used.cpuMicrosPer(mib), ours.used.wakeUpsPer(mib), raw.used.wakeUpsPer(mib));
      state.counters[what] = ours.bytesPerSecond / (1 << 20) / limit;
      state.counters[what + " cpu_us_per_MiB"] = ours.used.cpuMicrosPer(mib);
      state.counters[what + " wake_ups_per_MiB"] = ours.used.wakeUpsPer(mib);
    }
  }
}

void smallFrames(benchmark::State& state, const Backend* backend) {
  constexpr std::size_t count = 200'000;
  for (auto _ : state) {
    const auto raw = rawRate(68, 68 * count);
    const double limit = 0.3 * raw.framesPerSecond;
    const auto ours = framedRate(*backend, 64, count);
    const std::string what = std::string("framed 64-byte frames (") + backend->name + ")";
    print(what, ours.framesPerSecond, limit, "frames/s", "frame", ours.used.cpuMicrosPer(count),
          raw.used.cpuMicrosPer(count), ours.used.wakeUpsPer(count), raw.used.wakeUpsPer(count));
    state.counters[what] = ours.framesPerSecond / limit;
    state.counters[what + " cpu_us_per_frame"] = ours.used.cpuMicrosPer(count);
    state.counters[what + " wake_ups_per_frame"] = ours.used.wakeUpsPer(count);
  }
}

const bool registered = [] {
  for (const auto& backend : kBackends) {
    benchmark::RegisterBenchmark((std::string("largeFrames/") + backend.name).c_str(), largeFrames, &backend)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("smallFrames/") + backend.name).c_str(), smallFrames, &backend)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
