// An app atlas: several windows of one application packed into one canvas,
// one region per window, and the media topology derived from it (one
// independent unit per window, named "appAtlas.window.<id>").
//
//   auto topology = layout.mediaTopology(TavrinMediaTopologyID{UUID::random()}, TavrinVideoCodec::hevc, false);
#pragma once

#include <cstdint>
#include <vector>

#include "tavrin-core/TavrinGeometry.hpp"
#include "tavrin-media/TavrinMediaTopology.hpp"

namespace tavrin::media {

struct TavrinAppAtlasLayout;

struct TavrinAppAtlasRegion {
  std::uint32_t windowID = 0;
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t zIndex = 0;
  bool isFocused = false;
  bool isVisible = false;

  friend bool operator==(const TavrinAppAtlasRegion&, const TavrinAppAtlasRegion&) = default;

  /// The region as it is, in canvas pixels.
  [[nodiscard]] Rect pixelRect() const;
  /// In canvas units; the all-zero rectangle when the canvas is under 1 x 1. Not clamped.
  [[nodiscard]] Rect normalizedRect(const TavrinAppAtlasLayout& layout) const;
  /// An independent unit whose both rectangles are the region clamped to 0 or above.
  [[nodiscard]] TavrinMediaUnitDescriptor mediaUnitDescriptor(TavrinVideoCodec codec) const;

  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static TavrinAppAtlasRegion fromJson(const Json& json);
};

struct TavrinAppAtlasLayout {
  std::uint16_t mediaStreamID = 0;
  std::uint64_t layoutEpoch = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::vector<TavrinAppAtlasRegion> regions;

  friend bool operator==(const TavrinAppAtlasLayout&, const TavrinAppAtlasLayout&) = default;

  [[nodiscard]] Size canvasSize() const {
    return {static_cast<double>(width), static_cast<double>(height)};
  }
  [[nodiscard]] bool isEmpty() const noexcept { return regions.empty(); }
  /// The first region of that window, or null.
  [[nodiscard]] const TavrinAppAtlasRegion* region(std::uint32_t windowID) const;
  /// Kind atlas, one unit per (visible, unless hidden are included) region in list order.
  [[nodiscard]] TavrinMediaTopology mediaTopology(TavrinMediaTopologyID id, TavrinVideoCodec codec,
                                                  bool includeHiddenRegions) const;

  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static TavrinAppAtlasLayout fromJson(const Json& json);
};

}  // namespace tavrin::media
