// How the picture of one stream is cut into independently coded media
// units: the integer pixel geometry used throughout the media model, the
// topology and unit identifiers, and the topology with its units.
//
// Initialisers clamp negative pixel values to 0; values decoded from JSON
// stay as read. The topology identifier travels as {"rawValue": "<UUID>"},
// the unit identifier as a bare string.
//
//   auto topology = TavrinMediaTopology::singleUnit(TavrinMediaTopologyID{UUID::random()},
//                                                   TavrinMediaUnitID::primary(), TavrinPixelSize(1920, 1080),
//                                                   TavrinVideoCodec::hevc);
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Json.hpp"
#include "platform/foundation/Uuid.hpp"
#include "platform/foundation/Hashing.hpp"
#include "tavrin-core/TavrinJsonCoding.hpp"
#include "tavrin-media/TavrinVideoCodec.hpp"

namespace tavrin::media {

struct TavrinPixelSize {
  TavrinPixelSize() = default;
  /// Negative values become 0.
  TavrinPixelSize(std::int64_t width, std::int64_t height);
  /// Stores the values as given (decoded records).
  [[nodiscard]] static TavrinPixelSize unclamped(std::int64_t width, std::int64_t height);

  std::int64_t width = 0;
  std::int64_t height = 0;

  /// True when width or height equals 0.
  [[nodiscard]] bool isEmpty() const noexcept { return width == 0 || height == 0; }
  friend bool operator==(const TavrinPixelSize&, const TavrinPixelSize&) = default;

  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static TavrinPixelSize fromJson(const Json& json);
};

struct TavrinPixelRect {
  TavrinPixelRect() = default;
  /// Each negative value becomes 0, the origin included.
  TavrinPixelRect(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height);
  TavrinPixelRect(std::int64_t originX, std::int64_t originY, TavrinPixelSize size);
  /// Stores the values as given (decoded records).
  [[nodiscard]] static TavrinPixelRect unclamped(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height);

  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;

  /// The clamped size of the rectangle.
  [[nodiscard]] TavrinPixelSize size() const { return TavrinPixelSize(width, height); }
  friend bool operator==(const TavrinPixelRect&, const TavrinPixelRect&) = default;

  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static TavrinPixelRect fromJson(const Json& json);
};

struct TavrinMediaTopologyID {
  platform::foundation::UUID rawValue;

  friend bool operator==(const TavrinMediaTopologyID&, const TavrinMediaTopologyID&) = default;
  friend auto operator<=>(const TavrinMediaTopologyID&, const TavrinMediaTopologyID&) = default;

  /// {"rawValue": "<UUID>"}.
  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static TavrinMediaTopologyID fromJson(const Json& json);
};

/// The name of a unit within a topology: trimmed of white space and line
/// breaks, and "primary" when nothing is left.
class TavrinMediaUnitID {
 public:
  TavrinMediaUnitID() : rawValue_("primary") {}
  explicit TavrinMediaUnitID(std::string_view rawValue);
  [[nodiscard]] static TavrinMediaUnitID primary() { return TavrinMediaUnitID(); }
  /// "appAtlas.window." followed by the window ID.
  [[nodiscard]] static TavrinMediaUnitID appAtlasWindow(std::uint32_t windowID);

  [[nodiscard]] const std::string& rawValue() const noexcept { return rawValue_; }
  friend bool operator==(const TavrinMediaUnitID&, const TavrinMediaUnitID&) = default;
  friend auto operator<=>(const TavrinMediaUnitID&, const TavrinMediaUnitID&) = default;

  /// A bare string; decoding normalises like the constructor.
  [[nodiscard]] Json toJson() const { return Json(rawValue_); }
  [[nodiscard]] static TavrinMediaUnitID fromJson(const Json& json);

 private:
  std::string rawValue_;
};

enum class TavrinMediaTopologyKind { singleUnit, atlas, multiUnit, mosaic, replay };
PLATFORM_RAW_VALUES(TavrinMediaTopologyKind, {TavrinMediaTopologyKind::singleUnit, "singleUnit"},
                  {TavrinMediaTopologyKind::atlas, "atlas"}, {TavrinMediaTopologyKind::multiUnit, "multiUnit"},
                  {TavrinMediaTopologyKind::mosaic, "mosaic"}, {TavrinMediaTopologyKind::replay, "replay"})

enum class TavrinMediaDependencyScope { independent, dependent };
PLATFORM_RAW_VALUES(TavrinMediaDependencyScope, {TavrinMediaDependencyScope::independent, "independent"},
                  {TavrinMediaDependencyScope::dependent, "dependent"})

struct TavrinMediaUnitDescriptor {
  TavrinMediaUnitID id;
  TavrinPixelRect sourceRect;
  TavrinPixelRect presentationRect;
  TavrinVideoCodec codec = TavrinVideoCodec::hevc;
  TavrinMediaDependencyScope dependencyScope = TavrinMediaDependencyScope::independent;

  friend bool operator==(const TavrinMediaUnitDescriptor&, const TavrinMediaUnitDescriptor&) = default;

  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static TavrinMediaUnitDescriptor fromJson(const Json& json);
};

struct TavrinMediaTopology {
  TavrinMediaTopologyID id;
  TavrinMediaTopologyKind kind = TavrinMediaTopologyKind::singleUnit;
  TavrinPixelSize logicalSize;
  /// In order; no invariant ties them to the logical size.
  std::vector<TavrinMediaUnitDescriptor> units;

  /// One independent unit covering (0, 0, logical size); the logical size is stored unchanged.
  [[nodiscard]] static TavrinMediaTopology singleUnit(TavrinMediaTopologyID id, TavrinMediaUnitID unitID,
                                                      TavrinPixelSize logicalSize, TavrinVideoCodec codec);
  /// Kind singleUnit, one independent unit whose both rectangles cover the whole logical size.
  [[nodiscard]] bool representsSingleUnitFullFrame() const;

  friend bool operator==(const TavrinMediaTopology&, const TavrinMediaTopology&) = default;

  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static TavrinMediaTopology fromJson(const Json& json);
};

}  // namespace tavrin::media

template <>
struct std::hash<tavrin::media::TavrinMediaTopologyID> {
  std::size_t operator()(const tavrin::media::TavrinMediaTopologyID& id) const noexcept {
    return std::hash<platform::foundation::UUID>{}(id.rawValue);
  }
};

template <>
struct std::hash<tavrin::media::TavrinMediaUnitID> {
  std::size_t operator()(const tavrin::media::TavrinMediaUnitID& id) const noexcept {
    return std::hash<std::string>{}(id.rawValue());
  }
};

template <>
struct std::hash<tavrin::media::TavrinPixelRect> {
  std::size_t operator()(const tavrin::media::TavrinPixelRect& r) const noexcept {
    std::size_t seed = 0;
    platform::foundation::hashCombine(seed, r.x);
    platform::foundation::hashCombine(seed, r.y);
    platform::foundation::hashCombine(seed, r.width);
    platform::foundation::hashCombine(seed, r.height);
    return seed;
  }
};
