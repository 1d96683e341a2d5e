// Speed of the control channel's frame and body coding, each figure beside
// its limit measured in the same run:
// - 1 MiB frames back to back: parse speed against 0.5 × memcpy of the same
//   bytes (ratio_vs_memcpy >= limit);
// - 5-byte frames: frames per second against 20 M/s on one thread;
// - a 96 MiB hostWallpaper body received in 16 KiB pieces through the stream
//   reader, against 3 × one memcpy of it into a fresh buffer (ratio <= limit);
// - JSON body decodes (parse, checked readers, Base64) against 1.5 × the JSON
//   library's bare parse of the same text (ratio <= limit);
// - Base64 decoding of an icon (1 MiB) and a wallpaper (64 MiB) against
//   0.5 × OpenSSL's decoder (ratio_vs_openssl >= limit);
// - parsing a peer's object of 8n keys against 8.5 × the time of n keys
//   (linear, with room for the larger object's cache misses), beside the
//   JSON library's plain parse of the same bytes (ratio_vs_plain_parse) and
//   its own 8n / n figure, and the page faults our two parses took per
//   iteration (first touches of fresh heap pages, which a short run cannot
//   spread over many iterations).
// links: tavrin_wire OpenSSL::Crypto
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <random>
#include <string>

#include <sys/resource.h>

#include "platform/foundation/Base64.hpp"
#include "platform/foundation/Json.hpp"
#include "tavrin-wire/ControlMessage.hpp"
#include "tavrin-wire/ControlMessageReader.hpp"
#include "tavrin-wire/HostAssetMessages.hpp"
#include "tavrin-wire/TavrinRuntimeCapabilities.hpp"
#include "tavrin-wire/windows/WindowStreamLifecycleMessages.hpp"

using namespace tavrin::wire;
namespace pf = platform::foundation;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

pf::Bytes randomBytes(std::size_t size, unsigned seed = 7) {
  pf::Bytes bytes(size);
  std::mt19937_64 rng(seed);
  for (std::size_t i = 0; i < size; i += 8) {
    auto v = rng();
    std::memcpy(bytes.data() + i, &v, std::min<std::size_t>(8, size - i));
  }
  return bytes;
}

/// memcpy into a buffer that is allocated fresh, as a received payload must be.
double freshMemcpySeconds(const pf::Bytes& source) {
  auto start = Clock::now();
  std::unique_ptr<std::uint8_t[]> target(new std::uint8_t[source.size()]);
  std::memcpy(target.get(), source.data(), source.size());
  benchmark::DoNotOptimize(target.get());
  benchmark::ClobberMemory();
  return seconds(Clock::now() - start);
}

void largeFramesBackToBack(benchmark::State& state) {
  constexpr std::size_t kFrames = 16, kPayload = 1 << 20;
  pf::Bytes stream;
  for (std::size_t i = 0; i < kFrames; ++i)
    ControlMessage(ControlMessageType::appAtlasMediaUpdate, randomBytes(kPayload, static_cast<unsigned>(i))).serialize(stream);
  pf::Bytes copy(stream.size());
  double parseSeconds = 0, copySeconds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    std::int64_t offset = 0;
    for (std::size_t i = 0; i < kFrames; ++i) {
      auto result = ControlMessage::deserialize(stream, offset);
      offset += static_cast<std::int64_t>(result.success()->bytesConsumed);
      benchmark::DoNotOptimize(result.success()->message.payload.data());
    }
    auto middle = Clock::now();
    std::memcpy(copy.data(), stream.data(), stream.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
    parseSeconds += seconds(middle - start);
    copySeconds += seconds(Clock::now() - middle);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
  state.counters["ratio_vs_memcpy"] = copySeconds / parseSeconds;
  state.counters["limit"] = 0.5;
}

void tinyFrames(benchmark::State& state) {
  constexpr std::size_t kFrames = 1 << 20;
  pf::Bytes stream;
  for (std::size_t i = 0; i < kFrames; ++i) ControlMessage(i % 2 ? ControlMessageType::ping : ControlMessageType::pong).serialize(stream);
  double total = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    std::int64_t offset = 0;
    std::size_t frames = 0;
    for (;;) {
      auto result = ControlMessage::deserialize(stream, offset);
      const auto* ok = result.success();
      if (!ok) break;
      offset += static_cast<std::int64_t>(ok->bytesConsumed);
      ++frames;
    }
    benchmark::DoNotOptimize(frames);
    total += seconds(Clock::now() - start);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames));
  state.counters["frames_per_s"] = static_cast<double>(state.iterations() * kFrames) / total;
  state.counters["limit"] = 20e6;
}

void wallpaperInSmallPieces(benchmark::State& state) {
  const auto frame =
      ControlMessage(ControlMessageType::hostWallpaper, randomBytes(TavrinControlMessageLimits::maxHostWallpaperPayloadBytes))
          .serialize();
  constexpr std::size_t kPiece = 16 * 1024;
  double receiveSeconds = 0, copySeconds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    ControlMessageReader reader;
    std::size_t payloadSize = 0;
    for (std::size_t at = 0; at < frame.size(); at += kPiece) {
      reader.append(pf::ByteView(frame).subspan(at, std::min(kPiece, frame.size() - at)));
      auto result = reader.next();
      if (auto* ok = result.success()) payloadSize = ok->message.payload.size();
    }
    benchmark::DoNotOptimize(payloadSize);
    receiveSeconds += seconds(Clock::now() - start);
    if (payloadSize != TavrinControlMessageLimits::maxHostWallpaperPayloadBytes) state.SkipWithError("frame not received");
    copySeconds += freshMemcpySeconds(frame);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
  state.counters["ratio_vs_memcpy"] = receiveSeconds / copySeconds;
  state.counters["limit"] = 3.0;
}

std::string windowListBody() {
  WindowListMessage list;
  for (std::uint32_t i = 0; i < 500; ++i) {
    tavrin::media::TavrinWindow w;
    w.id = i;
    w.title = "Window " + std::to_string(i) + " — document.txt";
    w.application = tavrin::media::TavrinApplication{static_cast<std::int32_t>(i), "com.example.editor", "Editor", std::nullopt};
    w.frame = tavrin::Rect{{10.5 * i, 20}, {640, 480}};
    w.isOnScreen = i % 2 == 0;
    w.windowLayer = 0;
    w.tabCount = 1;
    list.windows.push_back(w);
  }
  return pf::encodeJson(list.toJson());
}

std::string wallpaperBody() {
  return pf::encodeJson(HostWallpaperMessage{UUID::random(), randomBytes(4 << 20), 3840, 2160, std::nullopt}.toJson());
}

template <typename Record>
void bodyDecode(benchmark::State& state, const std::string& text) {
  double decodeSeconds = 0, bareSeconds = 0, parseSeconds = 0;
  for (auto _ : state) {
    auto p0 = Clock::now();
    auto parsed = pf::parseJson(text);
    benchmark::DoNotOptimize(&parsed);
    parseSeconds += seconds(Clock::now() - p0);
    auto start = Clock::now();
    auto record = Record::fromJson(pf::parseJson(text));
    benchmark::DoNotOptimize(&record);
    auto middle = Clock::now();
    auto bare = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(&bare);
    decodeSeconds += seconds(middle - start);
    bareSeconds += seconds(Clock::now() - middle);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["ratio_vs_bare_parse"] = decodeSeconds / bareSeconds;
  state.counters["parse_only"] = parseSeconds / bareSeconds;
  state.counters["limit"] = 1.5;
}

void windowListDecode(benchmark::State& state) { bodyDecode<WindowListMessage>(state, windowListBody()); }
void wallpaperDecode(benchmark::State& state) { bodyDecode<HostWallpaperMessage>(state, wallpaperBody()); }
void capabilitiesDecode(benchmark::State& state) {
  bodyDecode<TavrinRuntimeCapabilities>(state, pf::encodeJson(TavrinRuntimeCapabilities::currentCombined().toJson()));
}

void base64Decode(benchmark::State& state) {
  const auto text = pf::base64Encode(randomBytes(static_cast<std::size_t>(state.range(0))));
  std::unique_ptr<unsigned char[]> out(new unsigned char[text.size()]);
  double oursSeconds = 0, opensslSeconds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    auto bytes = pf::base64Decode(text);
    benchmark::DoNotOptimize(bytes->data());
    auto middle = Clock::now();
    int n = EVP_DecodeBlock(out.get(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
    oursSeconds += seconds(middle - start);
    opensslSeconds += seconds(Clock::now() - middle);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["ratio_vs_openssl"] = opensslSeconds / oursSeconds;
  state.counters["limit"] = 0.5;
}

std::string objectOfKeys(std::size_t count) {
  std::string text = "{";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) text += ',';
    text += "\"k" + std::to_string(i * 7919 % (count * 10)) + "_" + std::to_string(i) + "\":" + std::to_string(i);
  }
  return text + "}";
}

long minorPageFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

void objectKeysScaling(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const auto small = objectOfKeys(n), large = objectOfKeys(8 * n);
  double smallSeconds = 0, largeSeconds = 0, plainSmallSeconds = 0, plainLargeSeconds = 0;
  long pageFaults = 0;
  // One untimed parse of each first: the heap's first touch of pages for
  // the large result is the process's, not the parser's.
  {
    auto a = pf::parseJson(small), b = pf::parseJson(large);
    auto c = nlohmann::json::parse(small), d = nlohmann::json::parse(large);
    benchmark::DoNotOptimize(&a);
    benchmark::DoNotOptimize(&b);
    benchmark::DoNotOptimize(&c);
    benchmark::DoNotOptimize(&d);
  }
  for (auto _ : state) {
    const long faultsBefore = minorPageFaults();
    auto start = Clock::now();
    auto a = pf::parseJson(small);
    benchmark::DoNotOptimize(&a);
    auto middle = Clock::now();
    auto b = pf::parseJson(large);
    benchmark::DoNotOptimize(&b);
    auto end = Clock::now();
    pageFaults += minorPageFaults() - faultsBefore;
    smallSeconds += seconds(middle - start);
    largeSeconds += seconds(end - middle);
    start = Clock::now();
    auto c = nlohmann::json::parse(small);
    benchmark::DoNotOptimize(&c);
    middle = Clock::now();
    auto d = nlohmann::json::parse(large);
    benchmark::DoNotOptimize(&d);
    plainSmallSeconds += seconds(middle - start);
    plainLargeSeconds += seconds(Clock::now() - middle);
  }
  state.counters["time_8n_over_n"] = largeSeconds / smallSeconds;
  state.counters["limit"] = 8.5;
  state.counters["ratio_vs_plain_parse"] = (smallSeconds + largeSeconds) / (plainSmallSeconds + plainLargeSeconds);
  state.counters["plain_8n_over_n"] = plainLargeSeconds / plainSmallSeconds;
  state.counters["page_faults_per_iteration"] =
      static_cast<double>(pageFaults) / static_cast<double>(state.iterations());
}

}  // namespace

BENCHMARK(largeFramesBackToBack)->Unit(benchmark::kMillisecond);
BENCHMARK(tinyFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(wallpaperInSmallPieces)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(windowListDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(wallpaperDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(capabilitiesDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(base64Decode)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(objectKeysScaling)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
