// Encode and decode speed of the continuous input batch, in samples per
// second: full 16-sample packets of pen samples (location and stylus with roll
// and z offset, the largest form) and of scroll samples (the smallest).
// links: tavrin_input
#include <benchmark/benchmark.h>

#include "tavrin-input/TavrinContinuousInputBatch.hpp"

using tavrin::input::TavrinContinuousInputBatch;
using Batch = TavrinContinuousInputBatch;

namespace {

Batch makeBatch(bool pen) {
  Batch::Fields f;
  f.streamID = 1;
  f.sequence = 42;
  f.kind = pen ? Batch::Kind::pointerSampleBatch : Batch::Kind::scroll;
  if (pen) f.pointerPhase = tavrin::input::TavrinPointerSampleBatchPhase::moved;
  f.isButtonPressed = pen;
  for (int i = 0; i < 16; ++i) {
    Batch::Sample s;
    s.timestamp = 7e8 + i * 0.004;
    s.location = tavrin::Point{0.25 + i * 0.01, 0.5 - i * 0.01};
    if (pen) {
      s.pressure = 0.5;
      s.stylus = tavrin::input::TavrinStylusEvent{1.2, 0.7, 0.1, -0.2, 0.3, 0.05, false};
    } else {
      s.location.reset();
      s.valueX = 1.5;
      s.valueY = -3.25;
      s.pressure = 0;
    }
    f.samples.push_back(s);
  }
  return Batch(std::move(f));
}

void encode(benchmark::State& state) {
  const Batch batch = makeBatch(state.range(0) != 0);
  for (auto _ : state) {
    auto bytes = batch.serialize();
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetItemsProcessed(state.iterations() * 16);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * batch.serialize().size()));
}

void decode(benchmark::State& state) {
  const auto bytes = makeBatch(state.range(0) != 0).serialize();
  for (auto _ : state) {
    auto batch = Batch::deserialize(bytes);
    benchmark::DoNotOptimize(&batch);
  }
  state.SetItemsProcessed(state.iterations() * 16);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

}  // namespace

BENCHMARK(encode)->ArgName("pen")->Arg(1)->Arg(0);
BENCHMARK(decode)->ArgName("pen")->Arg(1)->Arg(0);

BENCHMARK_MAIN();
