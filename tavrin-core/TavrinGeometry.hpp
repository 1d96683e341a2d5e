// The floating-point geometry values of the product layers: a point, a size
// and a rectangle (origin and size), with 64-bit coordinates. JSON writes a
// point as [x, y], a size as [width, height] and a rectangle as
// [[x, y], [width, height]]; only finite numbers are written.
//
//   Rect frame{{10, 20}, {640, 480}};
//   Json j = toJson(frame);          // [[10,20],[640,480]]
//   Rect back = rectFromJson(j, "frame");
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/foundation/Hashing.hpp"
#include "platform/foundation/JsonFwd.hpp"

namespace tavrin {

using platform::foundation::Json;

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  Point origin;
  Size size;

  /// The same rectangle with a negative width or height turned positive (origin moved to match).
  [[nodiscard]] Rect standardized() const;
  /// Equal when the standardised rectangles are equal.
  friend bool operator==(const Rect& a, const Rect& b);
};

/// Throws JsonEncodingError for a non-finite coordinate.
[[nodiscard]] Json toJson(const Point& point);
[[nodiscard]] Json toJson(const Size& size);
[[nodiscard]] Json toJson(const Rect& rect);

/// Throw JsonDecodingError unless the value is an array of (at least) two finite numbers.
[[nodiscard]] Point pointFromJson(const Json& value, std::string_view what);
[[nodiscard]] Size sizeFromJson(const Json& value, std::string_view what);
[[nodiscard]] Rect rectFromJson(const Json& value, std::string_view what);

/// Folds a point or a size into a record's hash (0 and -0 agree, as they compare equal).
inline void hashCombine(std::size_t& seed, const Point& point) {
  platform::foundation::hashCombine(seed, point.x);
  platform::foundation::hashCombine(seed, point.y);
}
inline void hashCombine(std::size_t& seed, const Size& size) {
  platform::foundation::hashCombine(seed, size.width);
  platform::foundation::hashCombine(seed, size.height);
}

/// A hash of the standardised rectangle, consistent with ==.
[[nodiscard]] std::size_t hashValue(const Rect& rect) noexcept;

}  // namespace tavrin
