// The mosaic tile plan of a stream: how one logical frame is cut into tiles,
// and how codec units code, send and present them.
//
// Identifiers are texts trimmed of white space and line breaks, with a
// default when nothing is left; they are ordered by their text (grid-10
// sorts before grid-2) and travel as bare JSON strings, normalised on
// decoding too. Constructors fill defaults and normalise; decoding stores
// what it reads (rebuild through the plan constructor for its guarantees).
//
//   auto plan = TavrinMosaicTilePlan::fixedGrid(TavrinMediaTopologyID{UUID::random()}, 1,
//                                               TavrinPixelSize(1920, 1080), 4, 2, TavrinVideoCodec::hevc);
//   auto topology = plan.mediaTopology();
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Json.hpp"
#include "tavrin-core/TavrinJsonCoding.hpp"
#include "tavrin-media/TavrinMediaTopology.hpp"
#include "tavrin-media/TavrinVideoCodec.hpp"

namespace tavrin::media {

/// A trimmed text identifier; `Tag::defaultText` stands in for an empty text.
template <typename Tag>
class TavrinMosaicIdentifier {
 public:
  TavrinMosaicIdentifier() : rawValue_(Tag::defaultText) {}
  explicit TavrinMosaicIdentifier(std::string_view rawValue);

  [[nodiscard]] const std::string& rawValue() const noexcept { return rawValue_; }

  friend bool operator==(const TavrinMosaicIdentifier&, const TavrinMosaicIdentifier&) = default;
  friend std::strong_ordering operator<=>(const TavrinMosaicIdentifier& a, const TavrinMosaicIdentifier& b) {
    return a.rawValue_.compare(b.rawValue_) <=> 0;
  }

  [[nodiscard]] Json toJson() const { return Json(rawValue_); }
  /// A bare string, normalised like the constructor.
  [[nodiscard]] static TavrinMosaicIdentifier fromJson(const Json& json) {
    return TavrinMosaicIdentifier(platform::foundation::asString(json, Tag::typeName));
  }

 private:
  std::string rawValue_;
};

/// Trims white space and line breaks; empty gives `fallback`.
[[nodiscard]] std::string normalizedIdentifierText(std::string_view text, std::string_view fallback);

template <typename Tag>
TavrinMosaicIdentifier<Tag>::TavrinMosaicIdentifier(std::string_view rawValue)
    : rawValue_(normalizedIdentifierText(rawValue, Tag::defaultText)) {}

struct TavrinMosaicTileIDTag {
  static constexpr const char* typeName = "TavrinMosaicTileID";
  static constexpr const char* defaultText = "tile-0";
};
struct TavrinMosaicCodecUnitIDTag {
  static constexpr const char* typeName = "TavrinMosaicCodecUnitID";
  static constexpr const char* defaultText = "primary";
};
struct TavrinMosaicTransportGroupIDTag {
  static constexpr const char* typeName = "TavrinMosaicTransportGroupID";
  static constexpr const char* defaultText = "transport-primary";
};
struct TavrinMosaicPresentationGroupIDTag {
  static constexpr const char* typeName = "TavrinMosaicPresentationGroupID";
  static constexpr const char* defaultText = "presentation-primary";
};

using TavrinMosaicTileID = TavrinMosaicIdentifier<TavrinMosaicTileIDTag>;
using TavrinMosaicCodecUnitID = TavrinMosaicIdentifier<TavrinMosaicCodecUnitIDTag>;
using TavrinMosaicTransportGroupID = TavrinMosaicIdentifier<TavrinMosaicTransportGroupIDTag>;
using TavrinMosaicPresentationGroupID = TavrinMosaicIdentifier<TavrinMosaicPresentationGroupIDTag>;

/// The media unit ID of the same text.
[[nodiscard]] inline TavrinMediaUnitID mediaUnitID(const TavrinMosaicCodecUnitID& id) { return TavrinMediaUnitID(id.rawValue()); }
/// "app.window." followed by the window ID.
[[nodiscard]] std::string appWindowTilePrefix(std::uint32_t windowID);
[[nodiscard]] TavrinMosaicTileID appWindowTileID(std::uint32_t windowID);
[[nodiscard]] TavrinMosaicCodecUnitID appWindowCodecUnitID(std::uint32_t windowID);
/// The tile's text is the window's prefix, or the prefix followed by "." and more.
[[nodiscard]] bool belongsToAppWindow(const TavrinMosaicTileID& tile, std::uint32_t windowID);

enum class TavrinMosaicTilePlanKind { semantic, fixedGrid, coarseGrid, chromeAtlas };
PLATFORM_RAW_VALUES(TavrinMosaicTilePlanKind, {TavrinMosaicTilePlanKind::semantic, "semantic"},
                  {TavrinMosaicTilePlanKind::fixedGrid, "fixedGrid"}, {TavrinMosaicTilePlanKind::coarseGrid, "coarseGrid"},
                  {TavrinMosaicTilePlanKind::chromeAtlas, "chromeAtlas"})

enum class TavrinMosaicSemanticClass {
  unknown, gridFallback, menuBar, dock, focusedWindow, scrollView, textViewport, toolbar,
  sidebar, popover, sheet, menu, canvas, video, background, chromeAtlas,
};
PLATFORM_RAW_VALUES(TavrinMosaicSemanticClass, {TavrinMosaicSemanticClass::unknown, "unknown"},
                  {TavrinMosaicSemanticClass::gridFallback, "gridFallback"},
                  {TavrinMosaicSemanticClass::menuBar, "menuBar"}, {TavrinMosaicSemanticClass::dock, "dock"},
                  {TavrinMosaicSemanticClass::focusedWindow, "focusedWindow"},
                  {TavrinMosaicSemanticClass::scrollView, "scrollView"},
                  {TavrinMosaicSemanticClass::textViewport, "textViewport"},
                  {TavrinMosaicSemanticClass::toolbar, "toolbar"}, {TavrinMosaicSemanticClass::sidebar, "sidebar"},
                  {TavrinMosaicSemanticClass::popover, "popover"}, {TavrinMosaicSemanticClass::sheet, "sheet"},
                  {TavrinMosaicSemanticClass::menu, "menu"}, {TavrinMosaicSemanticClass::canvas, "canvas"},
                  {TavrinMosaicSemanticClass::video, "video"}, {TavrinMosaicSemanticClass::background, "background"},
                  {TavrinMosaicSemanticClass::chromeAtlas, "chromeAtlas"})
/// True for scrollView and textViewport.
[[nodiscard]] constexpr bool isTextSensitive(TavrinMosaicSemanticClass c) {
  return c == TavrinMosaicSemanticClass::scrollView || c == TavrinMosaicSemanticClass::textViewport;
}

enum class TavrinMosaicCodecStrategy {
  singleUnit, verticalColumns, horizontalBands, gridChildren, retainedTransformStrips, coalescedSupertile, chromeAtlas,
};
PLATFORM_RAW_VALUES(TavrinMosaicCodecStrategy, {TavrinMosaicCodecStrategy::singleUnit, "singleUnit"},
                  {TavrinMosaicCodecStrategy::verticalColumns, "verticalColumns"},
                  {TavrinMosaicCodecStrategy::horizontalBands, "horizontalBands"},
                  {TavrinMosaicCodecStrategy::gridChildren, "gridChildren"},
                  {TavrinMosaicCodecStrategy::retainedTransformStrips, "retainedTransformStrips"},
                  {TavrinMosaicCodecStrategy::coalescedSupertile, "coalescedSupertile"},
                  {TavrinMosaicCodecStrategy::chromeAtlas, "chromeAtlas"})

enum class TavrinMosaicCommitPolicy { independent, atomic, partialAllowed };
PLATFORM_RAW_VALUES(TavrinMosaicCommitPolicy, {TavrinMosaicCommitPolicy::independent, "independent"},
                  {TavrinMosaicCommitPolicy::atomic, "atomic"},
                  {TavrinMosaicCommitPolicy::partialAllowed, "partialAllowed"})

/// Integer raw values, ten times the position; ordered by position.
enum class TavrinMosaicTilePriority : std::int64_t {
  recovery = 0, activeInput = 10, focusedContent = 20, transientChrome = 30,
  semanticContent = 40, gridFallback = 50, periodicRefresh = 60,
};
/// Exactly the seven raw values give a priority.
[[nodiscard]] std::optional<TavrinMosaicTilePriority> tilePriorityFromRawValue(std::int64_t raw);
[[nodiscard]] std::vector<TavrinMosaicTilePriority> allTilePriorities();
[[nodiscard]] constexpr std::int64_t rawValue(TavrinMosaicTilePriority p) { return static_cast<std::int64_t>(p); }
[[nodiscard]] inline Json toJson(TavrinMosaicTilePriority p) { return Json(rawValue(p)); }
[[nodiscard]] TavrinMosaicTilePriority tilePriorityFromJson(const Json& value, std::string_view what);

struct TavrinMosaicTileDescriptor {
  TavrinMosaicTileDescriptor() = default;
  /// Absent groups take the tile identifier's text, an absent textSensitive
  /// the semantic class's, and a negative subtile index becomes 0.
  TavrinMosaicTileDescriptor(TavrinMosaicTileID id, TavrinPixelRect sourceRect, TavrinPixelRect presentationRect,
                             TavrinMosaicSemanticClass semanticClass, TavrinMosaicTilePriority priority,
                             std::optional<TavrinMosaicTileID> parentTileID = std::nullopt,
                             std::optional<std::int64_t> subtileIndex = std::nullopt,
                             TavrinMosaicCodecStrategy codecStrategy = TavrinMosaicCodecStrategy::singleUnit,
                             std::optional<TavrinMosaicTransportGroupID> transportGroupID = std::nullopt,
                             std::optional<TavrinMosaicPresentationGroupID> presentationGroupID = std::nullopt,
                             TavrinMosaicCommitPolicy commitPolicy = TavrinMosaicCommitPolicy::independent,
                             std::optional<bool> textSensitive = std::nullopt);

  TavrinMosaicTileID id;
  TavrinPixelRect sourceRect;
  TavrinPixelRect presentationRect;
  TavrinMosaicSemanticClass semanticClass = TavrinMosaicSemanticClass::unknown;
  TavrinMosaicTilePriority priority = TavrinMosaicTilePriority::recovery;
  std::optional<TavrinMosaicTileID> parentTileID;
  std::optional<std::int64_t> subtileIndex;
  TavrinMosaicCodecStrategy codecStrategy = TavrinMosaicCodecStrategy::singleUnit;
  TavrinMosaicTransportGroupID transportGroupID;
  TavrinMosaicPresentationGroupID presentationGroupID;
  TavrinMosaicCommitPolicy commitPolicy = TavrinMosaicCommitPolicy::independent;
  bool textSensitive = false;

  friend bool operator==(const TavrinMosaicTileDescriptor&, const TavrinMosaicTileDescriptor&) = default;

  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static TavrinMosaicTileDescriptor fromJson(const Json& json);
};

struct TavrinMosaicCodecUnitDescriptor {
  TavrinMosaicCodecUnitDescriptor() = default;
  /// Coalesced tiles deduplicated and sorted (the tile alone when empty); an
  /// encoded size with a zero side becomes the source rectangle's size.
  TavrinMosaicCodecUnitDescriptor(TavrinMosaicCodecUnitID id, TavrinMosaicTileID tileID, TavrinPixelRect sourceRect,
                                  TavrinPixelRect presentationRect, TavrinPixelSize encodedSize, TavrinVideoCodec codec,
                                  TavrinMediaDependencyScope dependencyScope, TavrinMosaicTransportGroupID transportGroupID,
                                  TavrinMosaicPresentationGroupID presentationGroupID,
                                  TavrinMosaicCommitPolicy commitPolicy, std::vector<TavrinMosaicTileID> coalescedTileIDs);

  TavrinMosaicCodecUnitID id;
  TavrinMosaicTileID tileID;
  TavrinPixelRect sourceRect;
  TavrinPixelRect presentationRect;
  TavrinPixelSize encodedSize;
  TavrinVideoCodec codec = TavrinVideoCodec::hevc;
  TavrinMediaDependencyScope dependencyScope = TavrinMediaDependencyScope::independent;
  TavrinMosaicTransportGroupID transportGroupID;
  TavrinMosaicPresentationGroupID presentationGroupID;
  TavrinMosaicCommitPolicy commitPolicy = TavrinMosaicCommitPolicy::independent;
  std::vector<TavrinMosaicTileID> coalescedTileIDs;

  /// FNV-1a (32 bits) of the unit's geometry, codec, scope and commit policy.
  [[nodiscard]] std::uint32_t identityFingerprint() const;
  /// "lane-<kind>-<hex>" from the lane kind and the two rectangles' origins.
  [[nodiscard]] TavrinMosaicCodecUnitID stableLaneID() const;

  friend bool operator==(const TavrinMosaicCodecUnitDescriptor&, const TavrinMosaicCodecUnitDescriptor&) = default;

  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static TavrinMosaicCodecUnitDescriptor fromJson(const Json& json);
};

struct TavrinMosaicTilePlan {
  TavrinMosaicTilePlan() = default;
  /// Keeps, in order, tiles with positive sizes in both rectangles, and units
  /// of kept tiles with positive rectangles and a non-empty encoded size.
  TavrinMosaicTilePlan(TavrinMediaTopologyID id, std::uint32_t epoch, TavrinMosaicTilePlanKind kind,
                       TavrinPixelSize logicalSize, std::vector<TavrinMosaicTileDescriptor> tiles,
                       std::vector<TavrinMosaicCodecUnitDescriptor> codecUnits);

  /// A columns x rows grid (counts below 1 count as 1) of grid-N tiles, one unit each.
  [[nodiscard]] static TavrinMosaicTilePlan fixedGrid(TavrinMediaTopologyID id, std::uint32_t epoch,
                                                      TavrinPixelSize logicalSize, std::int64_t columns,
                                                      std::int64_t rows, TavrinVideoCodec codec);

  TavrinMediaTopologyID id;
  std::uint32_t epoch = 0;
  TavrinMosaicTilePlanKind kind = TavrinMosaicTilePlanKind::semantic;
  TavrinPixelSize logicalSize;
  std::vector<TavrinMosaicTileDescriptor> tiles;
  std::vector<TavrinMosaicCodecUnitDescriptor> codecUnits;

  /// The first tile with that identifier, or null.
  [[nodiscard]] const TavrinMosaicTileDescriptor* tile(const TavrinMosaicTileID& id) const;
  /// The first codec unit with that identifier, or null.
  [[nodiscard]] const TavrinMosaicCodecUnitDescriptor* codecUnit(const TavrinMosaicCodecUnitID& id) const;
  /// Kind mosaic, one unit per codec unit in plan order.
  [[nodiscard]] TavrinMediaTopology mediaTopology() const;

  friend bool operator==(const TavrinMosaicTilePlan&, const TavrinMosaicTilePlan&) = default;

  [[nodiscard]] Json toJson() const;
  /// Stores what it reads: no filtering.
  [[nodiscard]] static TavrinMosaicTilePlan fromJson(const Json& json);
};

/// Grid cells row by row from the top; empty when width or height is 0.
[[nodiscard]] std::vector<TavrinPixelRect> gridRects(std::int64_t width, std::int64_t height, std::int64_t columns,
                                                     std::int64_t rows);

}  // namespace tavrin::media

template <typename Tag>
struct std::hash<tavrin::media::TavrinMosaicIdentifier<Tag>> {
  std::size_t operator()(const tavrin::media::TavrinMosaicIdentifier<Tag>& id) const noexcept {
    return std::hash<std::string>{}(id.rawValue());
  }
};
