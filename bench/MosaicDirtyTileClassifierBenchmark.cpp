// Per-frame cost of the dirty-tile classifier over a 1920 x 1080 mosaic
// plan. Reports tiles per second and the share of the 8.33 ms frame budget
// of 120 frames per second that one frame takes.
// links: tavrin_media
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "tavrin-media/TavrinMosaicDirtyTileClassifier.hpp"
#include "tavrin-media/TavrinStreamSettings.hpp"

namespace {

using namespace tavrin::media;

constexpr double kFrameBudgetSeconds = tavrin::media::TavrinInteractionCadence::frameInterval120Seconds;

// Columns and rows of the grid, and the percentage of tiles whose content changes each frame.
void BM_ClassifyFrame(benchmark::State& state) {
  const auto columns = state.range(0);
  const auto rows = state.range(1);
  const auto changedPercent = state.range(2);
  auto plan = TavrinMosaicTilePlan::fixedGrid(TavrinMediaTopologyID{platform::foundation::UUID::random()}, 1,
                                              TavrinPixelSize(1920, 1080), columns, rows, TavrinVideoCodec::hevc);
  const std::size_t tileCount = plan.tiles.size();
  TavrinMosaicDirtyTileClassifier classifier(120);
  TavrinMosaicDirtyTileClassifier::SignatureMap signatures;
  for (const auto& tile : plan.tiles) signatures.emplace(tile.id, TavrinMosaicTileSignature(1, 1, 4096));
  std::vector<TavrinMosaicTileID> ids;
  for (const auto& tile : plan.tiles) ids.push_back(tile.id);
  const TavrinMosaicDirtyTileClassifier::TileSet none;
  std::uint32_t frame = 0;
  (void)classifier.classify(plan, frame++, signatures, none, none, none);

  const std::size_t changedPerFrame = tileCount * static_cast<std::size_t>(changedPercent) / 100;
  std::size_t cursor = 0;
  std::size_t dirtyTiles = 0;
  double classifySeconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (std::size_t i = 0; i < changedPerFrame; ++i) {
      auto& signature = signatures.at(ids[cursor]);
      signature = TavrinMosaicTileSignature(signature.lumaHash + 1, signature.chromaHash, signature.sampleCount);
      cursor = (cursor + 1) % tileCount;
    }
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    auto result = classifier.classify(plan, frame++, signatures, none, none, none);
    classifySeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    dirtyTiles += result.summary.dirtyTileIDs.size();
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * tileCount));
  state.counters["tiles"] = static_cast<double>(tileCount);
  state.counters["dirtyPerFrame"] = static_cast<double>(dirtyTiles) / static_cast<double>(state.iterations());
  const double perFrame = classifySeconds / static_cast<double>(state.iterations());
  state.counters["frameMicros"] = perFrame * 1e6;
  // The share of each 8.33 ms frame of 120 frames per second spent classifying.
  state.counters["budgetPercent"] = 100.0 * perFrame / kFrameBudgetSeconds;
}

BENCHMARK(BM_ClassifyFrame)
    ->ArgNames({"columns", "rows", "changed%"})
    ->Args({16, 9, 10})
    ->Args({30, 17, 10})
    ->Args({30, 17, 100})
    ->Args({60, 34, 10})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
