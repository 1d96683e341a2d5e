// The transfer engine between two engines over one framed-tcp session on
// 127.0.0.1, each figure beside its reference measured in the same run:
// - a 32 MiB object from memory into a sink that discards, offer to the
//   end of both sides, against one session stream carrying the same
//   bytes in 512 KiB sends (the limit for the ratio is 0.85);
// - a 1-byte object, offer to the end of both sides, against a 1-byte
//   round trip on a session stream (the limit is 4 round trips).
// The object stays at 32 MiB until a receiver slower than the link slows
// its session's sender rather than ending the session.
// links: Quarn quarn_event_loop_backend test_support
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "Quarn/transfer/tests/TransferMeasurements.hpp"

namespace {

using quarn::transfertesting::DiscardingSink;
using quarn::transfertesting::MemorySource;
using quarn::transfertesting::TransferSessionPair;

constexpr std::uint64_t kObjectBytes = 32ull * 1024 * 1024;
constexpr std::size_t kSendBytes = 512 * 1024;

// Seconds from the offer until both ends have completed.
double transferSeconds(TransferSessionPair& pair, std::uint64_t bytes) {
  const auto run = quarn::transfertesting::timeTransfer(pair, std::make_shared<MemorySource>(bytes, kSendBytes),
                                                        std::make_shared<DiscardingSink>());
  if (run.sent != quarn::QuarnTransferState::completed || run.received != quarn::QuarnTransferState::completed)
    throw std::runtime_error("The measured transfer did not complete on both ends.");
  return run.seconds;
}

double streamSeconds(TransferSessionPair& pair, std::uint64_t bytes) {
  return quarn::transfertesting::streamSeconds(pair, bytes, kSendBytes);
}

using quarn::transfertesting::roundTripSeconds;

void BM_TransferAgainstOneSessionStream(benchmark::State& state) {
  for (auto _ : state) {
    auto pair = TransferSessionPair::connect(quarn::networking::QuarnTransportKind::tcp, {});
    double transfer = 1e9, stream = 1e9;
    for (int pass = 0; pass < 3; ++pass) {
      transfer = std::min(transfer, transferSeconds(pair, kObjectBytes));
      stream = std::min(stream, streamSeconds(pair, kObjectBytes));
    }
    constexpr double mib = 1024.0 * 1024.0;
    state.counters["transfer_MiB_per_s"] = static_cast<double>(kObjectBytes) / mib / transfer;
    state.counters["stream_MiB_per_s"] = static_cast<double>(kObjectBytes) / mib / stream;
    state.counters["ratio"] = stream / transfer;
    state.counters["ratio_limit_min"] = 0.85;
    pair.close();
  }
}
BENCHMARK(BM_TransferAgainstOneSessionStream)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OneByteObjectAgainstARoundTrip(benchmark::State& state) {
  for (auto _ : state) {
    auto pair = TransferSessionPair::connect(quarn::networking::QuarnTransportKind::tcp, {});
    double object = 1e9, roundTrip = 1e9;
    for (int pass = 0; pass < 20; ++pass) {
      object = std::min(object, transferSeconds(pair, 1));
      roundTrip = std::min(roundTrip, roundTripSeconds(pair));
    }
    state.counters["object_us"] = object * 1e6;
    state.counters["round_trip_us"] = roundTrip * 1e6;
    state.counters["round_trips"] = object / roundTrip;
    state.counters["round_trips_limit_max"] = 4;
    pair.close();
  }
}
BENCHMARK(BM_OneByteObjectAgainstARoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
