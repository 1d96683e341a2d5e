// The geometry a desktop or window stream agrees on before it starts: the
// logical size in points, the display pixel size at the display scale
// factor, the encoded pixel size after the stream scale and the encoder's
// maximum dimensions, and the stream scale actually applied. Also the
// outcome of a desktop negotiation and the stream's cadence target.
//
// Every function is total: zero, negative, infinite and NaN inputs map to
// defined values. Logical dimensions are even, 2...16384; pixel dimensions
// are multiples of 16, 16...16384.
//
//   auto g = TavrinStreamGeometry::resolve({1440, 900}, 2.0, 1.0, 1920, 1080);
//   // g.encodedPixelSize == {1728, 1072}
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Uuid.hpp"
#include "tavrin-core/TavrinGeometry.hpp"
#include "tavrin-media/TavrinStreamKind.hpp"

namespace tavrin::media {

struct TavrinStreamGeometry {
  static constexpr double maximumSafeDimension = 16384;
  static constexpr double maximumSafeDisplayScaleFactor = 8;

  Size logicalSize;
  double displayScaleFactor = 1;
  Size displayPixelSize;
  double requestedStreamScale = 1;
  double resolvedStreamScale = 1;
  Size encodedPixelSize;

  friend bool operator==(const TavrinStreamGeometry&, const TavrinStreamGeometry&) = default;

  /// (0, 0) unless both sides are above 0; else each side made even in 2...16384.
  [[nodiscard]] static Size normalizedLogicalSize(Size size);
  /// (0, 0) unless both sides are above 0; else each side aligned to 16 in 16...16384.
  [[nodiscard]] static Size alignedEncodedSize(Size size);
  /// Rounded (halves away from zero), capped at 16384, down to a multiple of 16, at least 16.
  [[nodiscard]] static std::int64_t alignedEncodedDimension(double value);
  /// 1 for an absent or non-positive-finite factor; else clamped to 1...8.
  [[nodiscard]] static double clampedDisplayScaleFactor(std::optional<double> factor);
  /// 1 for a non-positive-finite scale; else clamped to 0.1...1.
  [[nodiscard]] static double clampStreamScale(double scale);

  /// Encoder maxima below 1 count as absent; disableResolutionCap ignores them.
  [[nodiscard]] static TavrinStreamGeometry resolve(Size logicalSize, double displayScaleFactor,
                                                    double requestedStreamScale = 1.0,
                                                    std::optional<std::int64_t> encoderMaxWidth = std::nullopt,
                                                    std::optional<std::int64_t> encoderMaxHeight = std::nullopt,
                                                    bool disableResolutionCap = false);
  /// Resolves from a pixel size directly: logical size (0, 0), display scale 1.
  [[nodiscard]] static TavrinStreamGeometry resolveEncodedPlan(Size basePixelSize, double requestedStreamScale = 1.0,
                                                               std::optional<std::int64_t> encoderMaxWidth = std::nullopt,
                                                               std::optional<std::int64_t> encoderMaxHeight = std::nullopt,
                                                               bool disableResolutionCap = false);
};

/// The sizes that identify a desktop geometry, normalised when built.
struct DesktopGeometryIdentity {
  DesktopGeometryIdentity() = default;
  DesktopGeometryIdentity(Size logicalSize, Size displayPixelSize, Size encodedPixelSize, bool disableResolutionCap);

  Size logicalSize;
  Size displayPixelSize;
  Size encodedPixelSize;
  bool disableResolutionCap = false;

  friend bool operator==(const DesktopGeometryIdentity&, const DesktopGeometryIdentity&) = default;
};

/// The agreed geometry of one desktop stream.
struct DesktopGeometryContract {
  /// The storing initializer: every field normalised as it is stored. An absent contractID is a fresh random UUID.
  [[nodiscard]] static DesktopGeometryContract make(std::optional<platform::foundation::UUID> contractID,
                                                    std::optional<std::string> sceneIdentity,
                                                    std::optional<std::int64_t> refreshTargetHz, Size logicalSize,
                                                    std::optional<double> requestedDisplayScaleFactor,
                                                    double acceptedDisplayScaleFactor, Size displayPixelSize,
                                                    double requestedStreamScale, double resolvedStreamScale,
                                                    Size encodedPixelSize, std::optional<std::int64_t> encoderMaxWidth,
                                                    std::optional<std::int64_t> encoderMaxHeight,
                                                    bool disableResolutionCap);
  /// The resolving initializer: resolves the geometry (at scale 1 when none is requested), then stores it.
  [[nodiscard]] static DesktopGeometryContract resolving(std::optional<platform::foundation::UUID> contractID,
                                                         std::optional<std::string> sceneIdentity,
                                                         std::optional<std::int64_t> refreshTargetHz, Size logicalSize,
                                                         std::optional<double> requestedDisplayScaleFactor,
                                                         double requestedStreamScale,
                                                         std::optional<std::int64_t> encoderMaxWidth,
                                                         std::optional<std::int64_t> encoderMaxHeight,
                                                         bool disableResolutionCap = false);

  platform::foundation::UUID contractID;
  /// Never empty when present.
  std::optional<std::string> sceneIdentity;
  /// At least 1 when present.
  std::optional<std::int64_t> refreshTargetHz;
  Size logicalSize;
  std::optional<double> requestedDisplayScaleFactor;
  double acceptedDisplayScaleFactor = 1;
  Size displayPixelSize;
  double requestedStreamScale = 1;
  double resolvedStreamScale = 1;
  Size encodedPixelSize;
  std::optional<std::int64_t> encoderMaxWidth;
  std::optional<std::int64_t> encoderMaxHeight;
  bool disableResolutionCap = false;

  [[nodiscard]] DesktopGeometryIdentity identity() const {
    return DesktopGeometryIdentity(logicalSize, displayPixelSize, encodedPixelSize, disableResolutionCap);
  }
  friend bool operator==(const DesktopGeometryContract&, const DesktopGeometryContract&) = default;
};

/// The frame-rate plan of a stream.
struct TavrinStreamCadenceTarget {
  static constexpr std::int64_t maximumPlayoutDelayFrames = 4;

  /// Rates through normalizedFPS (the display rate defaults to the source
  /// rate), the delay clamped to 0...4 or the latency mode's default.
  explicit TavrinStreamCadenceTarget(std::int64_t sourceFPS, std::optional<std::int64_t> displayFPS = std::nullopt,
                                     TavrinStreamLatencyMode latencyMode = TavrinStreamLatencyMode::lowestLatency,
                                     std::optional<std::int64_t> playoutDelayFrames = std::nullopt);

  std::int64_t sourceFPS = 1;
  std::int64_t displayFPS = 1;
  TavrinStreamLatencyMode latencyMode = TavrinStreamLatencyMode::lowestLatency;
  std::int64_t playoutDelayFrames = 0;

  /// 1000 / sourceFPS, a rate below 2 counting as 1.
  [[nodiscard]] double sourceFrameBudgetMs() const { return 1000.0 / static_cast<double>(sourceFPS < 2 ? 1 : sourceFPS); }
  friend bool operator==(const TavrinStreamCadenceTarget&, const TavrinStreamCadenceTarget&) = default;

  /// Below 2 gives 1, above 240 gives 240.
  [[nodiscard]] static std::int64_t normalizedFPS(std::int64_t fps);
  /// Clamped to 0...4.
  [[nodiscard]] static std::int64_t clampedPlayoutDelayFrames(std::int64_t frames);
  /// 0, 2 and 4 frames for lowestLatency, balanced and smoothest.
  [[nodiscard]] static std::int64_t defaultPlayoutDelayFrames(TavrinStreamLatencyMode mode);
};

}  // namespace tavrin::media
