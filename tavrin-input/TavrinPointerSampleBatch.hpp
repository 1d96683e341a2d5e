// Pen data and timed pointer samples. A pointer sample batch carries a run of
// samples that share one phase, button, modifier set and click count; it is
// the payload of the pointerSampleBatch input event. The records store what
// they are given; sample counts and numeric ranges are the validator's.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tavrin-core/TavrinGeometry.hpp"
#include "platform/foundation/JsonFwd.hpp"
#include "tavrin-input/TavrinModifierFlags.hpp"
#include "tavrin-input/TavrinMouseButton.hpp"

namespace tavrin::input {

/// The pen's attitude at one moment.
struct TavrinStylusEvent {
  double altitudeAngle = 0;
  double azimuthAngle = 0;
  double tiltX = 0;
  double tiltY = 0;
  std::optional<double> rollAngle;
  std::optional<double> zOffset;
  bool isHovering = false;

  /// Absent optionals are left out; throws JsonEncodingError on non-finite numbers.
  [[nodiscard]] platform::foundation::Json toJson() const;
  [[nodiscard]] static TavrinStylusEvent fromJson(const platform::foundation::Json& json);
  friend bool operator==(const TavrinStylusEvent&, const TavrinStylusEvent&) = default;
  [[nodiscard]] std::size_t hashValue() const;
};

/// One timed position with pressure and stylus data (always present here).
struct TavrinPointerSample {
  Point location;
  double pressure = 0;
  TavrinStylusEvent stylus;
  double timestamp = 0;

  [[nodiscard]] platform::foundation::Json toJson() const;
  [[nodiscard]] static TavrinPointerSample fromJson(const platform::foundation::Json& json);
  friend bool operator==(const TavrinPointerSample&, const TavrinPointerSample&) = default;
  [[nodiscard]] std::size_t hashValue() const;
};

enum class TavrinPointerSampleBatchPhase : std::uint8_t { hover = 0, began = 1, moved = 2, ended = 3, cancelled = 4 };

[[nodiscard]] constexpr std::uint8_t rawValue(TavrinPointerSampleBatchPhase p) { return static_cast<std::uint8_t>(p); }
/// The phase for 0 to 4; no value for 5 to 255.
[[nodiscard]] std::optional<TavrinPointerSampleBatchPhase> pointerSampleBatchPhaseFromRawValue(std::uint8_t raw);

struct TavrinPointerSampleBatch {
  TavrinPointerSampleBatchPhase phase = TavrinPointerSampleBatchPhase::hover;
  TavrinMouseButton button = TavrinMouseButton::left;
  TavrinModifierFlags modifiers;
  std::int64_t clickCount = 0;
  bool isButtonPressed = false;
  std::vector<TavrinPointerSample> samples;
  double timestamp = 0;

  [[nodiscard]] bool isHover() const { return phase == TavrinPointerSampleBatchPhase::hover; }
  /// The last sample's location, or no value when there are no samples.
  [[nodiscard]] std::optional<Point> lastLocation() const {
    if (samples.empty()) return std::nullopt;
    return samples.back().location;
  }

  [[nodiscard]] platform::foundation::Json toJson() const;
  /// Strict: all seven members; one failing sample fails the batch.
  [[nodiscard]] static TavrinPointerSampleBatch fromJson(const platform::foundation::Json& json);
  friend bool operator==(const TavrinPointerSampleBatch&, const TavrinPointerSampleBatch&) = default;
  [[nodiscard]] std::size_t hashValue() const;
};

}  // namespace tavrin::input

template <>
struct std::hash<tavrin::input::TavrinStylusEvent> {
  std::size_t operator()(const tavrin::input::TavrinStylusEvent& v) const noexcept { return v.hashValue(); }
};
template <>
struct std::hash<tavrin::input::TavrinPointerSample> {
  std::size_t operator()(const tavrin::input::TavrinPointerSample& v) const noexcept { return v.hashValue(); }
};
template <>
struct std::hash<tavrin::input::TavrinPointerSampleBatch> {
  std::size_t operator()(const tavrin::input::TavrinPointerSampleBatch& v) const noexcept { return v.hashValue(); }
};
