#include "tavrin-core/TavrinGeometry.hpp"

#include <functional>

#include "platform/foundation/Json.hpp"
#include "tavrin-core/TavrinJsonCoding.hpp"

namespace tavrin {

using platform::foundation::JsonDecodingError;

Rect Rect::standardized() const {
  Rect r = *this;
  if (r.size.width < 0) {
    r.origin.x += r.size.width;
    r.size.width = -r.size.width;
  }
  if (r.size.height < 0) {
    r.origin.y += r.size.height;
    r.size.height = -r.size.height;
  }
  return r;
}

bool operator==(const Rect& a, const Rect& b) {
  Rect sa = a.standardized();
  Rect sb = b.standardized();
  return sa.origin == sb.origin && sa.size == sb.size;
}

namespace {

Json pair(double a, double b, std::string_view what) {
  Json array = Json::array();
  array.push_back(finiteNumber(a, what));
  array.push_back(finiteNumber(b, what));
  return array;
}

std::pair<double, double> readPair(const Json& value, std::string_view what) {
  if (!value.is_array() || value.size() < 2)
    throw JsonDecodingError("Expected an array of two numbers for \"" + std::string(what) + "\".");
  return {platform::foundation::asDouble(value[0], what), platform::foundation::asDouble(value[1], what)};
}

void mix(std::size_t& seed, double v) {
  if (v == 0) v = 0;  // negative zero hashes as zero
  seed ^= std::hash<double>{}(v) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
}

}  // namespace

Json toJson(const Point& point) { return pair(point.x, point.y, "point"); }
Json toJson(const Size& size) { return pair(size.width, size.height, "size"); }
Json toJson(const Rect& rect) {
  Json array = Json::array();
  array.push_back(toJson(rect.origin));
  array.push_back(toJson(rect.size));
  return array;
}

Point pointFromJson(const Json& value, std::string_view what) {
  auto [x, y] = readPair(value, what);
  return {x, y};
}

Size sizeFromJson(const Json& value, std::string_view what) {
  auto [w, h] = readPair(value, what);
  return {w, h};
}

Rect rectFromJson(const Json& value, std::string_view what) {
  if (!value.is_array() || value.size() < 2)
    throw JsonDecodingError("Expected an array of origin and size for \"" + std::string(what) + "\".");
  return {pointFromJson(value[0], what), sizeFromJson(value[1], what)};
}

std::size_t hashValue(const Rect& rect) noexcept {
  Rect r = rect.standardized();
  std::size_t seed = 0;
  mix(seed, r.origin.x);
  mix(seed, r.origin.y);
  mix(seed, r.size.width);
  mix(seed, r.size.height);
  return seed;
}

}  // namespace tavrin
