#include "tavrin-media/TavrinBitrateQualityMapper.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace tavrin::media {

namespace {

struct Knot {
  double bitsPerPixel;
  double quality;
};
constexpr Knot kQualityTable[] = {
    {0.015, 0.08}, {0.03, 0.14}, {0.05, 0.23}, {0.08, 0.36}, {0.12, 0.50}, {0.18, 0.66}, {0.25, 0.80},
};

constexpr std::int64_t kReferenceFrameRateCap = 60;
constexpr std::int64_t kHighBitrateThreshold = 400'000'000;
constexpr std::int64_t kHighBitrateSpan = 300'000'000;
constexpr double kBonusExponent = static_cast<double>(0.55f);
constexpr float kBoostFactor = 1.22f - 1.0f;
constexpr float kCeilingBase = 0.8f;
constexpr float kCeilingSpan = 0.94f - 0.8f;
constexpr double kQualityFloor = 0.06;
constexpr float kTargetMinimum = 0.06f;
constexpr float kTargetMaximum = 0.94f;
constexpr double kPressureLow = 0.03;
constexpr double kPressureHigh = 0.16;
constexpr double kPressureSpan = 0.13;
constexpr double kPressureExponent = 0.85;
constexpr double kKeyframeRatioMinimum = 0.58;
constexpr double kKeyframeRatioMaximum = 0.92;
constexpr double kKeyframeRatioBase = 0.86;
constexpr double kKeyframeRatioBonusShare = 0.06;
constexpr float kFallbackFrameQuality = 0.8f;
constexpr float kFallbackKeyframeQuality = 0.8f * 0.72f;

double highBitrateBonus(std::int64_t bitrate) {
  double base = 0;
  if (bitrate > kHighBitrateThreshold) {
    float r = static_cast<float>(bitrate - kHighBitrateThreshold) / static_cast<float>(kHighBitrateSpan);
    base = r < 1.0f ? static_cast<double>(r) : 1.0;
  }
  return std::pow(base, kBonusExponent);
}

double pixelRate(std::int64_t width, std::int64_t height, std::int64_t frameRate) {
  return static_cast<double>(width) * static_cast<double>(height) *
         static_cast<double>(std::min(frameRate, kReferenceFrameRateCap));
}

float frameQualityWithBonus(std::int64_t bitrate, double rate, double bonus) {
  if (!(rate > 0)) return kFallbackFrameQuality;
  double x = static_cast<double>(bitrate) / rate;
  double base = TavrinBitrateQualityMapper::qualityForBitsPerPixel(x);
  float bonusF = static_cast<float>(bonus);
  double boost = static_cast<double>(1.0f + kBoostFactor * bonusF);
  double ceiling = static_cast<double>(kCeilingBase + kCeilingSpan * bonusF);
  return static_cast<float>(std::max(std::min(base * boost, ceiling), kQualityFloor));
}

}  // namespace

std::optional<std::int64_t> TavrinBitrateQualityMapper::normalizedTargetBitrate(std::optional<std::int64_t> bitrate) {
  if (bitrate && *bitrate > 0) return bitrate;
  return std::nullopt;
}

std::int64_t TavrinBitrateQualityMapper::qualityReferenceFrameRate(std::int64_t frameRate) {
  return std::clamp<std::int64_t>(frameRate, 1, kReferenceFrameRateCap);
}

std::optional<double> TavrinBitrateQualityMapper::bitsPerPixelPerFrame(std::int64_t targetBitrateBps, std::int64_t width,
                                                                       std::int64_t height, std::int64_t frameRate) {
  if (targetBitrateBps <= 0 || width <= 0 || height <= 0 || frameRate <= 0) return std::nullopt;
  return static_cast<double>(targetBitrateBps) /
         (static_cast<double>(width) * static_cast<double>(height) * static_cast<double>(frameRate));
}

double TavrinBitrateQualityMapper::qualityForBitsPerPixel(double x) {
  if (x <= kQualityTable[0].bitsPerPixel) return kQualityTable[0].quality;
  if (x >= kQualityTable[std::size(kQualityTable) - 1].bitsPerPixel) return kQualityTable[std::size(kQualityTable) - 1].quality;
  for (std::size_t i = 0; i + 1 < std::size(kQualityTable); ++i) {
    const auto& a = kQualityTable[i];
    const auto& b = kQualityTable[i + 1];
    if (a.bitsPerPixel <= x && x <= b.bitsPerPixel)
      return a.quality + (x - a.bitsPerPixel) / (b.bitsPerPixel - a.bitsPerPixel) * (b.quality - a.quality);
  }
  return kQualityTable[std::size(kQualityTable) - 1].quality;
}

double TavrinBitrateQualityMapper::compressionPressure(double x) {
  if (!(x > kPressureLow)) return 1.0;
  if (!(x < kPressureHigh)) return 0.0;
  double p = std::clamp((kPressureHigh - x) / kPressureSpan, 0.0, 1.0);
  return std::pow(p, kPressureExponent);
}

double TavrinBitrateQualityMapper::frameRateScale(std::int64_t, std::optional<double>) { return 1.0; }

float TavrinBitrateQualityMapper::frameQuality(std::int64_t bitrateBps, std::int64_t width, std::int64_t height,
                                               std::int64_t frameRate) {
  return frameQualityWithBonus(bitrateBps, pixelRate(width, height, frameRate), highBitrateBonus(bitrateBps));
}

TavrinDerivedQualities TavrinBitrateQualityMapper::derivedQualities(std::int64_t targetBitrateBps, std::int64_t width,
                                                                    std::int64_t height, std::int64_t frameRate) {
  const TavrinDerivedQualities fallback{kFallbackFrameQuality, kFallbackKeyframeQuality};
  if (targetBitrateBps <= 0 || width <= 0 || height <= 0 || frameRate <= 0) return fallback;
  double rate = pixelRate(width, height, frameRate);
  if (!(rate > 0)) return fallback;
  double x = static_cast<double>(targetBitrateBps) / rate;
  double pressure = compressionPressure(x);
  double bonus = highBitrateBonus(targetBitrateBps);
  float frame = frameQualityWithBonus(targetBitrateBps, rate, bonus);

  double c = kKeyframeRatioBase + kKeyframeRatioBonusShare * static_cast<double>(static_cast<float>(bonus));
  c = std::min(c, kKeyframeRatioMaximum);
  c = c - (c - kKeyframeRatioMinimum) * std::clamp(pressure, 0.0, 1.0);
  double k = std::max(std::min(c, kKeyframeRatioMaximum), kKeyframeRatioMinimum);
  double frameWide = static_cast<double>(frame);
  float keyframe = static_cast<float>(std::max(std::min(k * frameWide, frameWide), kQualityFloor));
  return {frame, keyframe};
}

std::optional<std::int64_t> TavrinBitrateQualityMapper::targetBitrateBps(float forFrameQuality, std::int64_t width,
                                                                         std::int64_t height, std::int64_t frameRate,
                                                                         std::int64_t maxBitrateBps) {
  if (width < 1 || height < 1 || frameRate < 1 || maxBitrateBps < 1) return std::nullopt;
  float target = std::isnan(forFrameQuality) ? kTargetMaximum
                                             : std::min(std::max(forFrameQuality, kTargetMinimum), kTargetMaximum);
  if (frameQuality(maxBitrateBps, width, height, frameRate) < target) return std::nullopt;
  std::int64_t lo = 1;
  std::int64_t hi = maxBitrateBps;
  std::optional<std::int64_t> result;
  while (lo <= hi) {
    std::int64_t mid = lo + (hi - lo) / 2;
    if (frameQuality(mid, width, height, frameRate) >= target) {
      result = mid;
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return result;
}

}  // namespace tavrin::media
