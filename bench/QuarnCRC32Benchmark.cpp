// The library's CRC-32 (Quarn/reliable/CRC32) beside libdeflate's own
// crc32 on the same bytes, at one datagram (1,200 bytes) and at 1 MiB.
// Limit: at least 0.8 × libdeflate's rate at both sizes, measured in the
// same run; each size prints its rate, the limit and the ratio.
// links: Quarn_reliable
#include <benchmark/benchmark.h>
#include <libdeflate.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "Quarn/wire-format/CRC32.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::uint8_t> input(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return bytes;
}

template <typename F>
double bytesPerSecond(const std::vector<std::uint8_t>& bytes, F sum) {
  const std::size_t rounds = std::max<std::size_t>(1, (256u << 20) / bytes.size());
  std::uint32_t sink = 0;
  auto start = Clock::now();
  for (std::size_t i = 0; i < rounds; ++i) {
    sink ^= sum(bytes);
    benchmark::DoNotOptimize(sink);
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return static_cast<double>(rounds * bytes.size()) / seconds;
}

void crc32AgainstLibdeflate(benchmark::State& state) {
  const auto bytes = input(static_cast<std::size_t>(state.range(0)));
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    theirs = bytesPerSecond(bytes, [](const auto& b) { return libdeflate_crc32(0, b.data(), b.size()); });
    ours = bytesPerSecond(bytes, [](const auto& b) { return quarn::CRC32::calculate(b); });
  }
  if (quarn::CRC32::calculate(bytes) != libdeflate_crc32(0, bytes.data(), bytes.size())) {
    state.SkipWithError("the sums differ");
    return;
  }
  const double ratio = ours / theirs;
  state.counters["GBps"] = ours / 1e9;
  state.counters["limitGBps"] = 0.8 * theirs / 1e9;
  state.counters["ratio"] = ratio;
  std::printf("CRC-32 of %lld bytes: %.2f GB/s, limit %.2f GB/s (0.8 x libdeflate %.2f GB/s), ratio %.2f %s\n",
              static_cast<long long>(state.range(0)), ours / 1e9, 0.8 * theirs / 1e9, theirs / 1e9, ratio,
              ratio >= 0.8 ? "ok" : "BELOW LIMIT");
}

}  // namespace

BENCHMARK(crc32AgainstLibdeflate)->Arg(1200)->Arg(1 << 20)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
