// Validation of a peer's image reads its header only: a 100 MB PNG, JPEG,
// TIFF or HEIC file takes about as long as a small one of the same kind.
// Each figure is printed as `ratio` (time for 100 MB / time for the small
// file, measured in the same run) beside its `limit` of 2.
// links: TavrinKit test_support
#include <benchmark/benchmark.h>

#include <libheif/heif.h>

#include <chrono>
#include <cstring>

#include "TavrinKit/model/TavrinRemoteImageValidator.hpp"
#include "test-support/HevcEncoderLeakSuppression.hpp"

namespace {

using platform::foundation::Bytes;
using namespace tavrin::kit::TavrinRemoteImageValidator;

constexpr std::size_t largeSize = 100'000'000;

void append32be(Bytes& bytes, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

// A PNG header with one image-data chunk of `dataBytes` zeros.
Bytes png(std::size_t dataBytes) {
  Bytes bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  append32be(bytes, 13);
  bytes.insert(bytes.end(), {'I', 'H', 'D', 'R'});
  append32be(bytes, 4000);
  append32be(bytes, 3000);
  bytes.insert(bytes.end(), {8, 2, 0, 0, 0, 0, 0, 0, 0});
  append32be(bytes, static_cast<std::uint32_t>(dataBytes));
  bytes.insert(bytes.end(), {'I', 'D', 'A', 'T'});
  bytes.resize(bytes.size() + dataBytes + 4);
  return bytes;
}

// A baseline JPEG frame header followed by `scanBytes` of entropy-coded data.
Bytes jpeg(std::size_t scanBytes) {
  Bytes bytes = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0,
                 0xFF, 0xC0, 0, 11, 8, 0x0B, 0xB8, 0x0F, 0xA0, 1, 1, 0x11, 0,
                 0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 0x3F, 0};
  bytes.resize(bytes.size() + scanBytes, 0x55);
  bytes.insert(bytes.end(), {0xFF, 0xD9});
  return bytes;
}

// A little-endian TIFF whose one directory comes first and whose strip follows.
Bytes tiff(std::size_t stripBytes) {
  Bytes bytes = {'I', 'I', 42, 0, 8, 0, 0, 0, 2, 0};
  const auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
    const std::uint8_t raw[12] = {static_cast<std::uint8_t>(tag), static_cast<std::uint8_t>(tag >> 8),
                                  static_cast<std::uint8_t>(type), 0, 1, 0, 0, 0,
                                  static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                  static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    bytes.insert(bytes.end(), raw, raw + 12);
  };
  entry(256, 3, 5000);
  entry(257, 3, 5000);
  bytes.insert(bytes.end(), {0, 0, 0, 0});
  bytes.resize(bytes.size() + stripBytes);
  return bytes;
}

Bytes heic(std::size_t paddingBytes) {
  heif_context* context = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  Bytes bytes;
  if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code == heif_error_Ok) {
    heif_image* image = nullptr;
    heif_image_create(64, 64, heif_colorspace_YCbCr, heif_chroma_420, &image);
    for (auto channel : {heif_channel_Y, heif_channel_Cb, heif_channel_Cr}) {
      const int side = channel == heif_channel_Y ? 64 : 32;
      heif_image_add_plane(image, channel, side, side, 8);
      int stride = 0;
      auto* plane = heif_image_get_plane(image, channel, &stride);
      for (int y = 0; y < side; ++y) std::memset(plane + y * stride, 100, side);
    }
    heif_context_encode_image(context, image, encoder, nullptr, nullptr);
    heif_writer writer{};
    writer.writer_api_version = 1;
    writer.write = [](heif_context*, const void* data, size_t size, void* target) {
      auto* out = static_cast<Bytes*>(target);
      out->insert(out->end(), static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
      return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
    };
    heif_context_write(context, &writer, &bytes);
    heif_image_release(image);
    heif_encoder_release(encoder);
  }
  heif_context_free(context);
  if (!bytes.empty() && paddingBytes > 8) {
    append32be(bytes, static_cast<std::uint32_t>(paddingBytes));  // a free box at the end
    bytes.insert(bytes.end(), {'f', 'r', 'e', 'e'});
    bytes.resize(bytes.size() + paddingBytes - 8);
  }
  return bytes;
}

double secondsPerValidation(const Bytes& bytes, int rounds) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) benchmark::DoNotOptimize(pixelDimensions(bytes, Limits::hostWallpaper()));
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
}

template <Bytes (*Make)(std::size_t)>
void headerOnly(benchmark::State& state) {
  const auto small = Make(1'000);
  const auto large = Make(largeSize);
  if (!pixelDimensions(small, Limits::hostWallpaper()) || !pixelDimensions(large, Limits::hostWallpaper())) {
    state.SkipWithError("the fixture was not accepted");
    return;
  }
  double ratio = 0;
  for (auto _ : state) {
    // Each figure is the better of a few rounds, so a scheduler hiccup does not decide it.
    double smallBest = 1e9, largeBest = 1e9;
    for (int attempt = 0; attempt < 5; ++attempt) {
      smallBest = std::min(smallBest, secondsPerValidation(small, 200));
      largeBest = std::min(largeBest, secondsPerValidation(large, 200));
    }
    ratio = largeBest / smallBest;
    state.counters["small_us"] = smallBest * 1e6;
    state.counters["large_us"] = largeBest * 1e6;
  }
  state.counters["ratio"] = ratio;
  state.counters["limit"] = 2.0;
}

BENCHMARK(headerOnly<png>)->Name("ValidatePNG100MB")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(headerOnly<jpeg>)->Name("ValidateJPEG100MB")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(headerOnly<tiff>)->Name("ValidateTIFF100MB")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(headerOnly<heic>)->Name("ValidateHEIC100MB")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
