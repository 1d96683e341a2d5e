// Decoding the largest app list progress body (32 MiB: installed apps with
// their icons as Base64), each figure beside its limit measured in the same run:
// - time of parse and record decode against 1.5 × the JSON library's bare
//   parse of the same text (ratio_vs_bare_parse <= limit);
// - the peak of heap memory live during the decode, above what was live
//   before it, against 4 × the body (peak_vs_body <= limit).
// links: tavrin_wire
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "platform/foundation/Json.hpp"
#include "tavrin-wire/ControlMessageType.hpp"
#include "tavrin-wire/apps/AppListMessages.hpp"

// ----- heap accounting ------------------------------------------------------

namespace {

std::atomic<std::int64_t> liveBytes{0};
std::atomic<std::int64_t> peakBytes{0};

void noteAllocated(void* p) {
  if (!p) return;
  const auto now = liveBytes.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p))) +
                   static_cast<std::int64_t>(malloc_usable_size(p));
  auto peak = peakBytes.load();
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
  }
}

void noteFreed(void* p) {
  if (p) liveBytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
}

void* allocate(std::size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  noteAllocated(p);
  return p;
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept {
  noteFreed(p);
  std::free(p);
}
void operator delete[](void* p) noexcept {
  noteFreed(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete[](p); }

// ----- the body ------------------------------------------------------------

namespace {

using namespace tavrin::wire;
namespace pf = platform::foundation;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

pf::Bytes icon(std::size_t size, std::mt19937_64& rng) {
  pf::Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

/// Apps with three icons each until the body reaches just under the 32 MiB limit.
std::string progressBody() {
  std::mt19937_64 rng(11);
  AppListProgressMessage message{.requestID = pf::UUID::random(), .apps = {}};
  const std::size_t limit = TavrinControlMessageLimits::maxLargeMetadataPayloadBytes;
  std::size_t estimate = 64;
  for (int i = 0; estimate < limit - (1 << 20); ++i) {
    TavrinInstalledApp app{.bundleIdentifier = "com.example.app" + std::to_string(i),
                           .name = "Example App " + std::to_string(i),
                           .path = "/Applications/Example App " + std::to_string(i) + ".app",
                           .iconData = icon(24 * 1024, rng),
                           .lightIconData = icon(16 * 1024, rng),
                           .darkIconData = icon(16 * 1024, rng),
                           .version = "1." + std::to_string(i % 40),
                           .isRunning = i % 3 == 0,
                           .isBeingStreamed = false};
    estimate += (24 + 16 + 16) * 1024 * 4 / 3 + 300;
    message.apps.push_back(std::move(app));
  }
  return pf::encodeJson(message.toJson());
}

void appListProgressDecode(benchmark::State& state) {
  const std::string text = progressBody();
  if (text.size() > TavrinControlMessageLimits::maxLargeMetadataPayloadBytes) state.SkipWithError("body over its limit");
  double decodeSeconds = 0, bareSeconds = 0;
  std::int64_t peakAbove = 0;
  std::size_t apps = 0;
  for (auto _ : state) {
    const auto before = liveBytes.load();
    peakBytes.store(before);
    auto start = Clock::now();
    {
      auto message = AppListProgressMessage::fromJson(pf::parseJson(text));
      apps = message.apps.size();
      benchmark::DoNotOptimize(message.apps.data());
    }
    auto middle = Clock::now();
    peakAbove = std::max(peakAbove, peakBytes.load() - before);
    {
      auto bare = nlohmann::json::parse(text);
      benchmark::DoNotOptimize(&bare);
    }
    decodeSeconds += seconds(middle - start);
    bareSeconds += seconds(Clock::now() - middle);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["body_MiB"] = static_cast<double>(text.size()) / (1 << 20);
  state.counters["apps"] = static_cast<double>(apps);
  state.counters["ratio_vs_bare_parse"] = decodeSeconds / bareSeconds;
  state.counters["ratio_limit"] = 1.5;
  state.counters["peak_vs_body"] = static_cast<double>(peakAbove) / static_cast<double>(text.size());
  state.counters["peak_limit"] = 4.0;
}
BENCHMARK(appListProgressDecode)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
