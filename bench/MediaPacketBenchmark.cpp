// Speed and allocations of the media packet path, each figure beside its
// limit measured in the same run:
// - packetizing a 256 KiB mosaic unit at the default budget, in bytes per
//   second, against 0.5 × the speed of copying the same bytes and taking
//   their CRC-32 (memcpy + CRC-32), with the allocations of one call (one per
//   packet plus the list);
// - serialize(into:) and deserialize of the three headers, in nanoseconds,
//   beside a 65-byte memcpy, with the allocations of serialize(into:) (none).
// links: tavrin_wire
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "tavrin-wire/AudioPacketHeader.hpp"
#include "tavrin-wire/CRC32.hpp"
#include "tavrin-wire/FrameHeader.hpp"
#include "tavrin-wire/TavrinMosaicMediaUnitPacketizer.hpp"
#include "tavrin-wire/TavrinMosaicPacketHeader.hpp"
#include "bench/CountingAllocator.hpp"

using namespace tavrin::wire;
using platform::foundation::Bytes;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kUnitBytes = 256 * 1024;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

TavrinMosaicMediaUnitPacketizerInput unitInput() {
  Bytes payload(kUnitBytes);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return TavrinMosaicMediaUnitPacketizerInput({.streamID = 1,
                                               .packetSequenceStart = 1000,
                                               .timestamp = 123456,
                                               .tilePlanEpoch = 3,
                                               .mediaEpoch = 4,
                                               .mediaUnitIndex = 5,
                                               .isKeyframe = true,
                                               .payload = std::move(payload),
                                               .maximumPayloadBytes = tavrinMosaicPayloadSize()});
}

void packetizeUnit(benchmark::State& state) {
  const auto input = unitInput();
  const Bytes& payload = input.fields().payload;
  Bytes copy(kUnitBytes);
  double packetizeSeconds = 0, baselineSeconds = 0;
  std::uint64_t allocations = 0, packets = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    std::uint64_t before = gAllocations.load(std::memory_order_relaxed);
    auto result = TavrinMosaicMediaUnitPacketizer::packetize(input);
    allocations += gAllocations.load(std::memory_order_relaxed) - before;
    auto middle = Clock::now();
    benchmark::DoNotOptimize(result.data());
    packets += result.size();
    result = {};  // freeing the packets is not part of the comparison
    auto baselineStart = Clock::now();
    std::memcpy(copy.data(), payload.data(), kUnitBytes);
    benchmark::DoNotOptimize(copy.data());
    std::uint32_t crc = CRC32::calculate(payload);
    benchmark::DoNotOptimize(crc);
    auto end = Clock::now();
    packetizeSeconds += seconds(middle - start);
    baselineSeconds += seconds(end - baselineStart);
  }
  const double n = static_cast<double>(state.iterations());
  const double packetizeRate = kUnitBytes * n / packetizeSeconds;
  const double baselineRate = kUnitBytes * n / baselineSeconds;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kUnitBytes));
  state.counters["packetizeGBps"] = packetizeRate / 1e9;
  state.counters["memcpyCrcGBps"] = baselineRate / 1e9;
  state.counters["ratio"] = packetizeRate / baselineRate;
  state.counters["ratioLimit"] = 0.5;
  state.counters["packetsPerUnit"] = static_cast<double>(packets) / n;
  state.counters["allocsPerUnit"] = static_cast<double>(allocations) / n;
  state.counters["allocsLimit"] = static_cast<double>(packets) / n + 1;  // one per packet plus the list
}


// Times serialize(into:), deserialize and a memcpy of the same 65 bytes in one run.
template <typename Header, int headerSize>
void headerCost(benchmark::State& state, Header header) {
  std::uint8_t region[128] = {};
  std::uint8_t source[128] = {};
  const Bytes wire = header.serialize();
  std::memcpy(source, wire.data(), wire.size());
  constexpr int batch = 1000;
  double serializeSeconds = 0, deserializeSeconds = 0, memcpySeconds = 0;
  std::uint64_t serializeAllocations = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    std::uint64_t before = gAllocations.load(std::memory_order_relaxed);
    for (int i = 0; i < batch; ++i) {
      header.serialize(std::span<std::uint8_t>(region, headerSize));
      benchmark::ClobberMemory();
    }
    serializeAllocations += gAllocations.load(std::memory_order_relaxed) - before;
    auto t1 = Clock::now();
    for (int i = 0; i < batch; ++i) {
      auto back = Header::deserialize(platform::foundation::ByteView(source, headerSize));
      benchmark::DoNotOptimize(back);
    }
    auto t2 = Clock::now();
    for (int i = 0; i < batch; ++i) {
      std::memcpy(region, source, tavrinHeaderSize);
      benchmark::ClobberMemory();
    }
    auto t3 = Clock::now();
    serializeSeconds += seconds(t1 - t0);
    deserializeSeconds += seconds(t2 - t1);
    memcpySeconds += seconds(t3 - t2);
  }
  const double ops = static_cast<double>(state.iterations()) * batch;
  state.counters["serializeIntoNs"] = serializeSeconds / ops * 1e9;
  state.counters["deserializeNs"] = deserializeSeconds / ops * 1e9;
  state.counters["memcpy65Ns"] = memcpySeconds / ops * 1e9;
  state.counters["serializeIntoAllocs"] = static_cast<double>(serializeAllocations) / ops;
  state.counters["allocsLimit"] = 0;
}

void videoHeader(benchmark::State& state) {
  headerCost<FrameHeader, tavrinHeaderSize>(
      state, FrameHeader({.flags = FrameFlags::keyframe, .streamID = 1, .sequenceNumber = 2, .timestamp = 3,
                          .frameNumber = 4, .fragmentCount = 9, .payloadLength = 1119, .frameByteCount = 9000,
                          .contentRect = {{0, 0}, {1920, 1080}}}));
}
void mosaicHeader(benchmark::State& state) {
  headerCost<TavrinMosaicPacketHeader, tavrinMosaicHeaderSize>(
      state, TavrinMosaicPacketHeader{.streamID = 1, .packetSequence = 2, .fragmentCount = 3, .payloadLength = 1115});
}
void audioHeader(benchmark::State& state) {
  headerCost<AudioPacketHeader, tavrinAudioHeaderSize>(
      state, AudioPacketHeader{.streamID = 1, .sequenceNumber = 2, .payloadLength = 512, .sampleRate = 48000,
                               .channelCount = 2, .samplesPerFrame = 1024});
}

}  // namespace

BENCHMARK(packetizeUnit)->Unit(benchmark::kMicrosecond);
BENCHMARK(videoHeader);
BENCHMARK(mosaicHeader);
BENCHMARK(audioHeader);

BENCHMARK_MAIN();
