// The three ways a client asks the host to resize a streamed window: a size
// with its scale factor, a relative request against the client's screen, or
// pixel dimensions alone. Initialisers derive or clamp as noted; decoding
// keeps every value as written. Limits are the validator's.
//
//   TavrinResizeEvent r(7, {800, 600}, 2, now);   // pixelSize 1600 x 1200
#pragma once

#include <cstdint>

#include "tavrin-core/TavrinGeometry.hpp"
#include "platform/foundation/JsonFwd.hpp"

namespace tavrin::input {

class TavrinResizeEvent {
 public:
  /// pixelSize is newSize scaled by scaleFactor, unrounded.
  TavrinResizeEvent(std::uint32_t windowID, Size newSize, double scaleFactor, double timestamp);

  [[nodiscard]] std::uint32_t windowID() const { return windowID_; }
  [[nodiscard]] Size newSize() const { return newSize_; }
  [[nodiscard]] double scaleFactor() const { return scaleFactor_; }
  [[nodiscard]] Size pixelSize() const { return pixelSize_; }
  [[nodiscard]] double timestamp() const { return timestamp_; }

  [[nodiscard]] platform::foundation::Json toJson() const;
  /// All five members required; "pixelSize" is taken as written.
  [[nodiscard]] static TavrinResizeEvent fromJson(const platform::foundation::Json& json);
  friend bool operator==(const TavrinResizeEvent&, const TavrinResizeEvent&) = default;
  [[nodiscard]] std::size_t hashValue() const;

 private:
  TavrinResizeEvent() = default;
  std::uint32_t windowID_ = 0;
  Size newSize_;
  double scaleFactor_ = 0;
  Size pixelSize_;
  double timestamp_ = 0;
};

class TavrinRelativeResizeEvent {
 public:
  /// relativeScale is held within [0.01, 1] (NaN gives 0.01); the rest is stored unchanged.
  TavrinRelativeResizeEvent(std::uint32_t windowID, double aspectRatio, double relativeScale, Size clientScreenSize,
                            std::int64_t pixelWidth, std::int64_t pixelHeight, double timestamp);

  [[nodiscard]] std::uint32_t windowID() const { return windowID_; }
  [[nodiscard]] double aspectRatio() const { return aspectRatio_; }
  [[nodiscard]] double relativeScale() const { return relativeScale_; }
  [[nodiscard]] Size clientScreenSize() const { return clientScreenSize_; }
  [[nodiscard]] std::int64_t pixelWidth() const { return pixelWidth_; }
  [[nodiscard]] std::int64_t pixelHeight() const { return pixelHeight_; }
  [[nodiscard]] double timestamp() const { return timestamp_; }

  [[nodiscard]] platform::foundation::Json toJson() const;
  /// All members required; relativeScale is kept as written.
  [[nodiscard]] static TavrinRelativeResizeEvent fromJson(const platform::foundation::Json& json);
  friend bool operator==(const TavrinRelativeResizeEvent&, const TavrinRelativeResizeEvent&) = default;
  [[nodiscard]] std::size_t hashValue() const;

 private:
  TavrinRelativeResizeEvent() = default;
  std::uint32_t windowID_ = 0;
  double aspectRatio_ = 0;
  double relativeScale_ = 0;
  Size clientScreenSize_;
  std::int64_t pixelWidth_ = 0;
  std::int64_t pixelHeight_ = 0;
  double timestamp_ = 0;
};

struct TavrinPixelResizeEvent {
  std::uint32_t windowID = 0;
  std::int64_t pixelWidth = 0;
  std::int64_t pixelHeight = 0;
  double timestamp = 0;

  [[nodiscard]] platform::foundation::Json toJson() const;
  [[nodiscard]] static TavrinPixelResizeEvent fromJson(const platform::foundation::Json& json);
  friend bool operator==(const TavrinPixelResizeEvent&, const TavrinPixelResizeEvent&) = default;
  [[nodiscard]] std::size_t hashValue() const;
};

}  // namespace tavrin::input

template <>
struct std::hash<tavrin::input::TavrinResizeEvent> {
  std::size_t operator()(const tavrin::input::TavrinResizeEvent& v) const noexcept { return v.hashValue(); }
};
template <>
struct std::hash<tavrin::input::TavrinRelativeResizeEvent> {
  std::size_t operator()(const tavrin::input::TavrinRelativeResizeEvent& v) const noexcept { return v.hashValue(); }
};
template <>
struct std::hash<tavrin::input::TavrinPixelResizeEvent> {
  std::size_t operator()(const tavrin::input::TavrinPixelResizeEvent& v) const noexcept { return v.hashValue(); }
};
