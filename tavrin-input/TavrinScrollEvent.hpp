// One scroll step with its gesture and momentum phases, and the rules that
// tell boundary steps from continuous ones and fold a run of continuous
// native steps into one:
//
//   auto merged = a.mergedWithCompatibleNativeContinuousScrollEvent(b);
//   if (merged) a = *merged;   // deltas summed, phases and time from b
#pragma once

#include <optional>

#include "tavrin-core/TavrinGeometry.hpp"
#include "platform/foundation/JsonFwd.hpp"
#include "tavrin-input/TavrinModifierFlags.hpp"
#include "tavrin-input/TavrinMouseButton.hpp"
#include "tavrin-input/TavrinPointerSampleBatch.hpp"

namespace tavrin::input {

struct TavrinScrollEvent {
  double deltaX = 0;
  double deltaY = 0;
  std::optional<Point> location;
  TavrinScrollPhase phase = TavrinScrollPhase::none;
  TavrinScrollPhase momentumPhase = TavrinScrollPhase::none;
  TavrinModifierFlags modifiers;
  bool isPrecise = false;
  double timestamp = 0;

  /// Either phase is began, ended or cancelled.
  [[nodiscard]] bool isBoundaryScrollEvent() const;
  /// Either phase is other than none.
  [[nodiscard]] bool hasNativeScrollMetadata() const;
  /// Neither phase is a boundary phase and one of them is changed.
  [[nodiscard]] bool isMergeableNativeContinuousScrollEvent() const;
  /// The two steps folded into one, or no value when either is not mergeable
  /// or their location, modifiers or precision differ.
  [[nodiscard]] std::optional<TavrinScrollEvent> mergedWithCompatibleNativeContinuousScrollEvent(
      const TavrinScrollEvent& next) const;

  [[nodiscard]] platform::foundation::Json toJson() const;
  [[nodiscard]] static TavrinScrollEvent fromJson(const platform::foundation::Json& json);
  friend bool operator==(const TavrinScrollEvent&, const TavrinScrollEvent&) = default;
  [[nodiscard]] std::size_t hashValue() const;
};

/// One step of a magnify gesture.
struct TavrinMagnifyEvent {
  double magnification = 0;
  std::optional<Point> location;
  TavrinScrollPhase phase = TavrinScrollPhase::none;
  TavrinModifierFlags modifiers;
  double timestamp = 0;

  [[nodiscard]] platform::foundation::Json toJson() const;
  [[nodiscard]] static TavrinMagnifyEvent fromJson(const platform::foundation::Json& json);
  friend bool operator==(const TavrinMagnifyEvent&, const TavrinMagnifyEvent&) = default;
  [[nodiscard]] std::size_t hashValue() const;
};

/// One step of a rotate gesture.
struct TavrinRotateEvent {
  double rotation = 0;
  std::optional<Point> location;
  TavrinScrollPhase phase = TavrinScrollPhase::none;
  TavrinModifierFlags modifiers;
  double timestamp = 0;

  [[nodiscard]] platform::foundation::Json toJson() const;
  [[nodiscard]] static TavrinRotateEvent fromJson(const platform::foundation::Json& json);
  friend bool operator==(const TavrinRotateEvent&, const TavrinRotateEvent&) = default;
  [[nodiscard]] std::size_t hashValue() const;
};

/// One step of a swipe gesture.
struct TavrinSwipeEvent {
  double deltaX = 0;
  double deltaY = 0;
  std::optional<Point> location;
  TavrinScrollPhase phase = TavrinScrollPhase::none;
  TavrinModifierFlags modifiers;
  double timestamp = 0;

  [[nodiscard]] platform::foundation::Json toJson() const;
  [[nodiscard]] static TavrinSwipeEvent fromJson(const platform::foundation::Json& json);
  friend bool operator==(const TavrinSwipeEvent&, const TavrinSwipeEvent&) = default;
  [[nodiscard]] std::size_t hashValue() const;
};

}  // namespace tavrin::input

template <>
struct std::hash<tavrin::input::TavrinScrollEvent> {
  std::size_t operator()(const tavrin::input::TavrinScrollEvent& v) const noexcept { return v.hashValue(); }
};
template <>
struct std::hash<tavrin::input::TavrinMagnifyEvent> {
  std::size_t operator()(const tavrin::input::TavrinMagnifyEvent& v) const noexcept { return v.hashValue(); }
};
template <>
struct std::hash<tavrin::input::TavrinRotateEvent> {
  std::size_t operator()(const tavrin::input::TavrinRotateEvent& v) const noexcept { return v.hashValue(); }
};
template <>
struct std::hash<tavrin::input::TavrinSwipeEvent> {
  std::size_t operator()(const tavrin::input::TavrinSwipeEvent& v) const noexcept { return v.hashValue(); }
};
