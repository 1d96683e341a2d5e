// The framed connection over TCP on 127.0.0.1, with the library's own Asio
// backend and with the event-loop backend at both ends, each figure beside
// its limit measured in the same run:
// - frames of 16 KiB, 256 KiB and 1 MiB, payload bytes per second against
//   0.5 x a raw blocking-socket loop of 256 KiB writes and reads;
// - 64-byte frames per second against 0.3 x a raw loop of 68-byte writes.
// links: Quarn quarn_event_loop_backend
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "Quarn/transport/QuarnFramedConnection.hpp"
#include "Quarn/transport/QuarnNetworkFrameworkBackend.hpp"
#include "bench/LoopbackSocketLoop.hpp"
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

/// Payload bytes per second and frames per second of `count` frames of `size` bytes.
std::pair<double, double> framedRate(const Backend& kind, std::size_t size, std::size_t count) {
  return platform::concurrency::runBlocking([&kind, size, count]() -> awaitable<std::pair<double, double>> {
    auto backend = kind.make();
    auto pair = co_await connectPair(backend);
    auto start = Clock::now();
    auto sender = pair.sender;
    auto writer = platform::concurrency::Task<void>::spawn([sender, size, count]() -> awaitable<void> {
      const platform::foundation::Bytes payload(size, 'x');
      for (std::size_t i = 0; i < count; ++i) co_await sender->sendMessage(payload);
    });
    std::size_t frames = 0;
    while (frames < count) {
      auto batch = co_await pair.receiver->receiveMessageBatch(1 << 21, 256);
      frames += batch.size();
    }
    co_await writer.value();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    co_await pair.sender->closeTransport();
    co_await pair.receiver->closeTransport();
    co_await pair.listener->cancel();
    co_return std::pair<double, double>{static_cast<double>(size * count) / seconds,
                                        static_cast<double>(count) / seconds};
  });
}

void print(const char* what, double figure, double limit, const char* unit) {
  std::printf("%s: %.1f %s, limit %.1f %s, ratio %.2f %s\n", what, figure, unit, limit, unit, figure / limit,
              figure >= limit ? "ok" : "BELOW");
}

void largeFrames(benchmark::State& state) {
  for (auto _ : state) {
    const double raw = bench::rawLoopbackBytesPerSecond(256 * 1024, 256u << 20) / (1 << 20);
    for (const auto& backend : kBackends) {
      for (std::size_t size : {16u * 1024, 256u * 1024, 1024u * 1024}) {
        const auto [bytes, frames] = framedRate(backend, size, (128u << 20) / size);
        char what[96];
        std::snprintf(what, sizeof what, "framed %zu KiB frames (%s)", size / 1024, backend.name);
        print(what, bytes / (1 << 20), 0.5 * raw, "MiB/s");
        state.counters[what] = bytes / (1 << 20) / (0.5 * raw);
      }
    }
  }
}

void smallFrames(benchmark::State& state) {
  for (auto _ : state) {
    constexpr std::size_t count = 200'000;
    const double rawWrites = bench::rawLoopbackBytesPerSecond(68, 68 * count) / 68;
    for (const auto& backend : kBackends) {
      const auto [bytes, frames] = framedRate(backend, 64, count);
      char what[96];
      std::snprintf(what, sizeof what, "framed 64-byte frames (%s)", backend.name);
      print(what, frames, 0.3 * rawWrites, "frames/s");
      state.counters[what] = frames / (0.3 * rawWrites);
    }
  }
}

}  // namespace

BENCHMARK(largeFrames)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(smallFrames)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
