// The cost of holding incoming data, set against the AES-GCM open that every
// encrypted payload pays anyway, each measured in the same run:
// - a reserve and release through a three-level budget chain (node, session,
//   stream), as a time ratio beside its limit (at most 0.15 of one 1 KiB open);
// - 1 KiB payloads through the bounded incoming buffer, producer thread to
//   reading task, as a rate ratio beside its limit: at least 1.0 of the
//   1 KiB open rate while the reader keeps up, at least 0.5 when the reader
//   parks for every payload.
// - a received plaintext frame decoded into its payload and queued unread in
//   the bounded buffer, per frame, at a few payload sizes (the cost of the
//   payload's own buffer, beside the budget's figure per payload).
// links: Quarn_session platform_crypto
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "Quarn/session/QuarnSessionStreamEnvelope.hpp"
#include "Quarn/session-records/QuarnBoundedIncomingDataBuffer.hpp"
#include "Quarn/session-records/QuarnIncomingRetainedCapacityBudget.hpp"
#include "bench/ProcessUsage.hpp"
#include "platform/concurrency/Task.hpp"
#include "platform/crypto/AESGCM.hpp"
#include "platform/crypto/SymmetricKey.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using platform::foundation::Bytes;
using Budget = quarn::QuarnIncomingRetainedCapacityBudget;
using Buffer = quarn::QuarnBoundedIncomingDataBuffer;
namespace crypto = platform::crypto;

constexpr std::size_t kPayloadSize = 1024;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Seconds per 1 KiB AES-GCM open, the best of a few passes.
double openSeconds() {
  const auto key = crypto::SymmetricKey::random(256);
  const Bytes plain(kPayloadSize, 0x5a);
  const auto box = crypto::AESGCM::seal(plain, key);
  constexpr int kCount = 20000;
  double best = 1e9;
  for (int pass = 0; pass < 5; ++pass) {
    auto start = Clock::now();
    for (int i = 0; i < kCount; ++i) {
      auto opened = crypto::AESGCM::open(box, key);
      benchmark::DoNotOptimize(opened.data());
    }
    best = std::min(best, secondsSince(start) / kCount);
  }
  return best;
}

struct Chain {
  std::shared_ptr<Budget> node = std::make_shared<Budget>(512 << 20, 8192);
  std::shared_ptr<Budget> session = std::make_shared<Budget>(256 << 20, 4096, node);
  std::shared_ptr<Budget> stream = std::make_shared<Budget>(64 << 20, 256, session);
};

void BM_BudgetChainAgainstAesGcmOpen(benchmark::State& state) {
  Chain chain;
  for (auto _ : state) {
    // The reference is measured between the passes, so that a machine whose
    // load changes during the run weighs on both sides alike.
    double open = 1e9;
    constexpr int kCount = 1'000'000;
    double best = 1e9;
    for (int pass = 0; pass < 5; ++pass) {
      open = std::min(open, openSeconds());
      auto start = Clock::now();
      for (int i = 0; i < kCount; ++i) {
        bool reserved = chain.stream->tryReserve(kPayloadSize, 1);
        benchmark::DoNotOptimize(reserved);
        chain.stream->release(kPayloadSize, 1);
      }
      best = std::min(best, secondsSince(start) / kCount);
    }
    state.counters["open_ns"] = open * 1e9;
    state.counters["reserve_release_ns"] = best * 1e9;
    state.counters["ratio"] = best / open;
    state.counters["ratio_limit_max"] = 0.15;
  }
}

struct BufferRun {
  double rate = 0;
  bench::ProcessUsage usage;
};

// Payloads per second from one producer thread to one reading task, and
// what they cost the process. With `parking`, the producer offers a payload
// only once the reader is parked, so every payload is handed to a waiting
// reader.
BufferRun bufferRate(bool parking, int count) {
  Chain chain;
  auto buffer = std::make_shared<Buffer>(64 << 20, 256, chain.stream);
  std::atomic<int> read{0};
  auto reader = platform::concurrency::Task<void>::spawn([buffer, &read]() -> boost::asio::awaitable<void> {
    while (auto payload = co_await buffer->next()) {
      benchmark::DoNotOptimize(payload->data());
      read.fetch_add(1, std::memory_order_relaxed);
    }
  });
  const Bytes payload(kPayloadSize, 0x5a);
  const auto before = bench::ProcessUsage::now();
  auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    if (parking)
      while (buffer->parkedReaderCount() == 0) std::this_thread::yield();
    // A transport hands over a buffer of its own for every payload.
    while (buffer->append(Bytes(payload)) != Buffer::AppendResult::accepted) std::this_thread::yield();
  }
  while (read.load() < count) std::this_thread::yield();
  const double seconds = secondsSince(start);
  const auto usage = bench::ProcessUsage::now() - before;
  buffer->finish(false);
  reader.get();
  return {count / seconds, usage};
}

void BM_IncomingBufferAgainstAesGcmOpen(benchmark::State& state) {
  const bool parking = state.range(0) != 0;
  for (auto _ : state) {
    double openRate = 0;
    double best = 0;
    const int count = parking ? 50'000 : 200'000;
    bench::ProcessUsage usage;
    for (int pass = 0; pass < 3; ++pass) {
      openRate = std::max(openRate, 1.0 / openSeconds());
      auto run = bufferRate(parking, count);
      if (run.rate > best) {
        best = run.rate;
        usage = run.usage;
      }
    }
    state.counters["open_per_s"] = openRate;
    state.counters["buffer_per_s"] = best;
    state.counters["cpu_us_per_payload"] = usage.cpuMicrosPer(count);
    state.counters["wakeups_per_payload"] = usage.wakeUpsPer(count);
    state.counters["load_average"] = bench::loadAverage();
    state.counters["ratio"] = best / openRate;
    state.counters["ratio_limit_min"] = parking ? 0.5 : 1.0;
  }
}

void BM_ReceivedFrameIntoBuffer(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  constexpr int kCount = 1024;
  const auto frame =
      quarn::encodeSessionFrame(quarn::QuarnSessionStreamEnvelope{quarn::QuarnSessionStreamEnvelopeKind::data, 1,
                                                                  std::nullopt, Bytes(size, 0x5a)},
                                false, std::nullopt);
  double best = 1e9;
  std::int64_t retained = 0;
  std::int64_t held = 0;
  for (auto _ : state) {
    for (int pass = 0; pass < 5; ++pass) {
      auto budget = std::make_shared<Budget>(1LL << 40, kCount);
      auto buffer = std::make_shared<Buffer>(1LL << 40, kCount, budget);
      auto start = Clock::now();
      for (int i = 0; i < kCount; ++i) {
        // A transport hands over a buffer of its own for every frame.
        auto envelope = quarn::decodeOwnedSessionFrame(Bytes(frame), false, std::nullopt);
        held += static_cast<std::int64_t>(envelope.payload->capacity());
        if (buffer->append(std::move(*envelope.payload)) != Buffer::AppendResult::accepted) std::abort();
      }
      best = std::min(best, secondsSince(start) / kCount);
      retained = budget->retainedBytes();
      buffer->finish(true);
    }
  }
  state.counters["per_frame_ns"] = best * 1e9;
  state.counters["budget_per_payload"] = static_cast<double>(retained) / kCount;
  state.counters["held_per_payload"] = static_cast<double>(held) / (5.0 * kCount * state.iterations());
}

}  // namespace

BENCHMARK(BM_ReceivedFrameIntoBuffer)
    ->ArgName("bytes")
    ->Arg(16)
    ->Arg(64)
    ->Arg(256)
    ->Arg(1024)
    ->Arg(16384)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BudgetChainAgainstAesGcmOpen)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IncomingBufferAgainstAesGcmOpen)->ArgName("parking")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
