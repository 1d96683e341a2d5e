// The ordered unreliable send queue on its real dispatch queue, per traffic
// profile, each figure beside its limit measured in the same run:
// - profiles that release sends in bursts: datagrams per second against
//   0.9 x the profile's own pacing cap (burst size / burst interval), with a
//   producer that offers one burst per interval and a transport that
//   completes each datagram at once; the 99th-percentile queue dwell time is
//   printed beside it, with the CPU and wake-ups per datagram (the
//   producer's included) and the load average;
// - profiles without bursts: datagrams per second through the queue, beside
//   the rate of handing the same datagrams straight to the transport.
// Queue-limit drops are turned off (no waiting-send cap) so that the figure
// is the pacing alone.
// links: Quarn_transport
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "Quarn/transport/QuarnOrderedUnreliableSendQueue.hpp"
#include "bench/ProcessUsage.hpp"
#include "platform/concurrency/DispatchQueue.hpp"

namespace {

using quarn::QuarnOrderedUnreliableSendQueue;
using quarn::QuarnQueuedUnreliableSendProfile;
using Clock = std::chrono::steady_clock;

struct Outcome {
  double rate;
  double dwellP99Ms;
  double cpuMicrosPerDatagram;
  double wakeUpsPerDatagram;
};

Outcome drive(QuarnQueuedUnreliableSendProfile profile, double seconds, bool paced) {
  auto limits = QuarnOrderedUnreliableSendQueue::limits(profile);
  limits.maxQueuedPackets.reset();
  limits.replacesQueuedSends = false;
  // Shared with the completions: those of sends that a slow run leaves
  // queued come after the close, once this function has returned.
  auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto& completed = *counter;
  auto queue = QuarnOrderedUnreliableSendQueue::make(
      platform::concurrency::makeDispatchQueue("bench"), limits, profile, "bench",
      [](platform::foundation::Bytes, QuarnOrderedUnreliableSendQueue::Completion done) { done(nullptr); });
  queue->setDiagnosticsLoggingForTesting(false);
  const platform::foundation::Bytes datagram(1200, 0x5A);
  auto onComplete = [counter](std::exception_ptr) { counter->fetch_add(1, std::memory_order_relaxed); };
  std::uint64_t offered = 0;
  const auto usageBefore = bench::ProcessUsage::now();
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  if (paced) {
    const auto burst = *limits.maxDrainBurstPackets;
    const auto interval = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(limits.drainBurstIntervalSeconds));
    for (auto next = start; next < end; next += interval) {
      std::this_thread::sleep_until(next);
      std::vector<quarn::QuarnQueuedUnreliableBatchItem> batch;
      for (std::int64_t i = 0; i < burst; ++i) batch.push_back({datagram, {}, onComplete});
      offered += batch.size();
      queue->enqueueBatch(std::move(batch));
    }
  } else {
    const std::uint64_t count = 200'000;
    for (std::uint64_t i = 0; i < count; ++i) queue->enqueue(datagram, {}, onComplete);
    offered = count;
  }
  while (completed.load() < offered && Clock::now() < end + std::chrono::seconds(5)) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const auto usage = bench::ProcessUsage::now() - usageBefore;
  auto diagnostics = queue->consumeDiagnosticsSnapshot();
  queue->close();
  const auto sent = static_cast<double>(completed.load());
  return Outcome{sent / elapsed, diagnostics.queueDwellP99Ms, usage.cpuMicrosPer(sent), usage.wakeUpsPer(sent)};
}

double directRate() {
  const platform::foundation::Bytes datagram(1200, 0x5A);
  std::atomic<std::uint64_t> completed{0};
  auto transport = [&](platform::foundation::Bytes, QuarnOrderedUnreliableSendQueue::Completion done) { done(nullptr); };
  const std::uint64_t count = 200'000;
  const auto start = Clock::now();
  for (std::uint64_t i = 0; i < count; ++i) {
    transport(datagram, [&](std::exception_ptr) { completed.fetch_add(1, std::memory_order_relaxed); });
  }
  return static_cast<double>(count) / std::chrono::duration<double>(Clock::now() - start).count();
}

void pacedProfiles(benchmark::State& state) {
  for (auto _ : state) {
    for (auto profile : quarn::allQueuedUnreliableSendProfiles()) {
      auto limits = QuarnOrderedUnreliableSendQueue::limits(profile);
      if (!limits.maxDrainBurstPackets) continue;
      const double cap = static_cast<double>(*limits.maxDrainBurstPackets) / limits.drainBurstIntervalSeconds;
      auto outcome = drive(profile, 0.5, true);
      const double limit = 0.9 * cap;
      std::printf(
          "%-36s %9.0f datagrams/s, limit %9.0f (0.9 x pacing cap %.0f), ratio %.3f %s, dwell p99 %.2f ms; "
          "per datagram %.2f us CPU, %.3f wake-ups (producer included); load average %.1f\n",
          std::string(quarn::rawValue(profile)).c_str(), outcome.rate, limit, cap, outcome.rate / limit,
          outcome.rate >= limit ? "ok" : "BELOW", outcome.dwellP99Ms, outcome.cpuMicrosPerDatagram,
          outcome.wakeUpsPerDatagram, bench::loadAverage());
      state.counters[std::string(quarn::rawValue(profile))] = outcome.rate / limit;
    }
  }
}

void unpacedProfiles(benchmark::State& state) {
  for (auto _ : state) {
    const double direct = directRate();
    for (auto profile : quarn::allQueuedUnreliableSendProfiles()) {
      auto limits = QuarnOrderedUnreliableSendQueue::limits(profile);
      if (limits.maxDrainBurstPackets) continue;
      auto outcome = drive(profile, 10, false);
      std::printf("%-36s %9.0f datagrams/s through the queue (no pacing cap), direct hand-off %.0f/s, dwell p99 %.2f ms\n",
                  std::string(quarn::rawValue(profile)).c_str(), outcome.rate, direct, outcome.dwellP99Ms);
    }
  }
}

}  // namespace

BENCHMARK(pacedProfiles)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(unpacedProfiles)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
