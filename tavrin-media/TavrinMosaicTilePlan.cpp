#include "tavrin-media/TavrinMosaicTilePlan.hpp"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "platform/foundation/Json.hpp"
#include "platform/foundation/Text.hpp"

namespace tavrin::media {

namespace pf = platform::foundation;

std::string normalizedIdentifierText(std::string_view text, std::string_view fallback) {
  auto trimmed = pf::trimmingWhitespaceAndNewlines(text);
  if (trimmed.empty()) return std::string(fallback);
  return trimmed;
}

std::string appWindowTilePrefix(std::uint32_t windowID) { return "app.window." + std::to_string(windowID); }
TavrinMosaicTileID appWindowTileID(std::uint32_t windowID) { return TavrinMosaicTileID(appWindowTilePrefix(windowID)); }
TavrinMosaicCodecUnitID appWindowCodecUnitID(std::uint32_t windowID) {
  return TavrinMosaicCodecUnitID(appWindowTilePrefix(windowID));
}

bool belongsToAppWindow(const TavrinMosaicTileID& tile, std::uint32_t windowID) {
  const auto prefix = appWindowTilePrefix(windowID);
  const auto& raw = tile.rawValue();
  if (raw == prefix) return true;
  return raw.size() > prefix.size() && raw.compare(0, prefix.size(), prefix) == 0 && raw[prefix.size()] == '.';
}

std::optional<TavrinMosaicTilePriority> tilePriorityFromRawValue(std::int64_t raw) {
  if (raw < 0 || raw > 60 || raw % 10 != 0) return std::nullopt;
  return static_cast<TavrinMosaicTilePriority>(raw);
}

std::vector<TavrinMosaicTilePriority> allTilePriorities() {
  std::vector<TavrinMosaicTilePriority> all;
  for (std::int64_t raw = 0; raw <= 60; raw += 10) all.push_back(static_cast<TavrinMosaicTilePriority>(raw));
  return all;
}

TavrinMosaicTilePriority tilePriorityFromJson(const Json& value, std::string_view what) {
  auto raw = pf::asInteger<std::int64_t>(value, what);
  if (auto p = tilePriorityFromRawValue(raw)) return *p;
  throw pf::JsonDecodingError("Cannot initialize TavrinMosaicTilePriority from invalid Int value " + std::to_string(raw));
}

// Tile descriptor.

TavrinMosaicTileDescriptor::TavrinMosaicTileDescriptor(
    TavrinMosaicTileID id, TavrinPixelRect sourceRect, TavrinPixelRect presentationRect,
    TavrinMosaicSemanticClass semanticClass, TavrinMosaicTilePriority priority,
    std::optional<TavrinMosaicTileID> parentTileID, std::optional<std::int64_t> subtileIndex,
    TavrinMosaicCodecStrategy codecStrategy, std::optional<TavrinMosaicTransportGroupID> transportGroupID,
    std::optional<TavrinMosaicPresentationGroupID> presentationGroupID, TavrinMosaicCommitPolicy commitPolicy,
    std::optional<bool> textSensitive)
    : id(std::move(id)),
      sourceRect(sourceRect),
      presentationRect(presentationRect),
      semanticClass(semanticClass),
      priority(priority),
      parentTileID(std::move(parentTileID)),
      subtileIndex(subtileIndex ? std::optional<std::int64_t>(std::max<std::int64_t>(*subtileIndex, 0)) : std::nullopt),
      codecStrategy(codecStrategy),
      transportGroupID(transportGroupID ? std::move(*transportGroupID) : TavrinMosaicTransportGroupID(this->id.rawValue())),
      presentationGroupID(presentationGroupID ? std::move(*presentationGroupID)
                                              : TavrinMosaicPresentationGroupID(this->id.rawValue())),
      commitPolicy(commitPolicy),
      textSensitive(textSensitive.value_or(isTextSensitive(semanticClass))) {}

Json TavrinMosaicTileDescriptor::toJson() const {
  Json j = Json::object();
  j["id"] = id.toJson();
  j["sourceRect"] = sourceRect.toJson();
  j["presentationRect"] = presentationRect.toJson();
  j["semanticClass"] = tavrin::toJson(semanticClass);
  j["priority"] = media::toJson(priority);
  if (parentTileID) j["parentTileID"] = parentTileID->toJson();
  pf::putOptional(j, "subtileIndex", subtileIndex);
  j["codecStrategy"] = tavrin::toJson(codecStrategy);
  j["transportGroupID"] = transportGroupID.toJson();
  j["presentationGroupID"] = presentationGroupID.toJson();
  j["commitPolicy"] = tavrin::toJson(commitPolicy);
  j["textSensitive"] = textSensitive;
  return j;
}

TavrinMosaicTileDescriptor TavrinMosaicTileDescriptor::fromJson(const Json& json) {
  TavrinMosaicTileDescriptor t;
  t.id = TavrinMosaicTileID::fromJson(pf::requireMember(json, "id"));
  t.sourceRect = TavrinPixelRect::fromJson(pf::requireMember(json, "sourceRect"));
  t.presentationRect = TavrinPixelRect::fromJson(pf::requireMember(json, "presentationRect"));
  t.semanticClass = requireEnum<TavrinMosaicSemanticClass>(json, "semanticClass");
  t.priority = tilePriorityFromJson(pf::requireMember(json, "priority"), "priority");
  if (auto* parent = pf::optionalMember(json, "parentTileID")) t.parentTileID = TavrinMosaicTileID::fromJson(*parent);
  t.subtileIndex = pf::optionalInteger<std::int64_t>(json, "subtileIndex");
  t.codecStrategy = requireEnum<TavrinMosaicCodecStrategy>(json, "codecStrategy");
  t.transportGroupID = TavrinMosaicTransportGroupID::fromJson(pf::requireMember(json, "transportGroupID"));
  t.presentationGroupID = TavrinMosaicPresentationGroupID::fromJson(pf::requireMember(json, "presentationGroupID"));
  t.commitPolicy = requireEnum<TavrinMosaicCommitPolicy>(json, "commitPolicy");
  t.textSensitive = pf::requireBool(json, "textSensitive");
  return t;
}

// Codec unit descriptor.

namespace {

constexpr std::uint32_t kFnvOffsetBasis = 2166136261u;
constexpr std::uint32_t kFnvPrime = 16777619u;

class Fnv1a {
 public:
  void add(std::string_view text) {
    for (unsigned char byte : text) fold(byte);
    fold(0xFF);
  }
  void add(std::int64_t value) { add(std::string_view(std::to_string(value))); }
  [[nodiscard]] std::uint32_t value() const { return hash_; }

 private:
  void fold(std::uint8_t byte) {
    hash_ ^= byte;
    hash_ *= kFnvPrime;
  }
  std::uint32_t hash_ = kFnvOffsetBasis;
};

std::vector<TavrinMosaicTileID> sortedDistinct(std::vector<TavrinMosaicTileID> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

}  // namespace

TavrinMosaicCodecUnitDescriptor::TavrinMosaicCodecUnitDescriptor(
    TavrinMosaicCodecUnitID id, TavrinMosaicTileID tileID, TavrinPixelRect sourceRect, TavrinPixelRect presentationRect,
    TavrinPixelSize encodedSize, TavrinVideoCodec codec, TavrinMediaDependencyScope dependencyScope,
    TavrinMosaicTransportGroupID transportGroupID, TavrinMosaicPresentationGroupID presentationGroupID,
    TavrinMosaicCommitPolicy commitPolicy, std::vector<TavrinMosaicTileID> coalescedTileIDs)
    : id(std::move(id)),
      tileID(std::move(tileID)),
      sourceRect(sourceRect),
      presentationRect(presentationRect),
      encodedSize(encodedSize.width == 0 || encodedSize.height == 0 ? TavrinPixelSize(sourceRect.width, sourceRect.height)
                                                                    : encodedSize),
      codec(codec),
      dependencyScope(dependencyScope),
      transportGroupID(std::move(transportGroupID)),
      presentationGroupID(std::move(presentationGroupID)),
      commitPolicy(commitPolicy),
      coalescedTileIDs(coalescedTileIDs.empty() ? std::vector<TavrinMosaicTileID>{this->tileID}
                                                : sortedDistinct(std::move(coalescedTileIDs))) {}

std::uint32_t TavrinMosaicCodecUnitDescriptor::identityFingerprint() const {
  Fnv1a h;
  h.add(sourceRect.x);
  h.add(sourceRect.y);
  h.add(sourceRect.width);
  h.add(sourceRect.height);
  h.add(presentationRect.x);
  h.add(presentationRect.y);
  h.add(presentationRect.width);
  h.add(presentationRect.height);
  h.add(encodedSize.width);
  h.add(encodedSize.height);
  h.add(rawValue(codec));
  h.add(std::string_view(dependencyScope == TavrinMediaDependencyScope::dependent ? "dependent" : "independent"));
  h.add(rawValue(commitPolicy));
  return h.value();
}

TavrinMosaicCodecUnitID TavrinMosaicCodecUnitDescriptor::stableLaneID() const {
  auto isFullDisplay = [](const std::string& text) {
    return text == "display-lane-full-display" || text == "bootstrap-full-display";
  };
  const std::string_view laneKind =
      isFullDisplay(id.rawValue()) || isFullDisplay(tileID.rawValue()) ? "full-display" : "content";
  Fnv1a h;
  h.add(laneKind);
  h.add(sourceRect.x);
  h.add(sourceRect.y);
  h.add(presentationRect.x);
  h.add(presentationRect.y);
  char hex[9];
  std::snprintf(hex, sizeof hex, "%x", h.value());
  return TavrinMosaicCodecUnitID("lane-" + std::string(laneKind) + "-" + hex);
}

Json TavrinMosaicCodecUnitDescriptor::toJson() const {
  Json j = Json::object();
  j["id"] = id.toJson();
  j["tileID"] = tileID.toJson();
  j["sourceRect"] = sourceRect.toJson();
  j["presentationRect"] = presentationRect.toJson();
  j["encodedSize"] = encodedSize.toJson();
  j["codec"] = tavrin::toJson(codec);
  j["dependencyScope"] = tavrin::toJson(dependencyScope);
  j["transportGroupID"] = transportGroupID.toJson();
  j["presentationGroupID"] = presentationGroupID.toJson();
  j["commitPolicy"] = tavrin::toJson(commitPolicy);
  Json list = Json::array();
  for (const auto& tile : coalescedTileIDs) list.push_back(tile.toJson());
  j["coalescedTileIDs"] = std::move(list);
  return j;
}

TavrinMosaicCodecUnitDescriptor TavrinMosaicCodecUnitDescriptor::fromJson(const Json& json) {
  TavrinMosaicCodecUnitDescriptor u;
  u.id = TavrinMosaicCodecUnitID::fromJson(pf::requireMember(json, "id"));
  u.tileID = TavrinMosaicTileID::fromJson(pf::requireMember(json, "tileID"));
  u.sourceRect = TavrinPixelRect::fromJson(pf::requireMember(json, "sourceRect"));
  u.presentationRect = TavrinPixelRect::fromJson(pf::requireMember(json, "presentationRect"));
  u.encodedSize = TavrinPixelSize::fromJson(pf::requireMember(json, "encodedSize"));
  u.codec = requireEnum<TavrinVideoCodec>(json, "codec");
  u.dependencyScope = requireEnum<TavrinMediaDependencyScope>(json, "dependencyScope");
  u.transportGroupID = TavrinMosaicTransportGroupID::fromJson(pf::requireMember(json, "transportGroupID"));
  u.presentationGroupID = TavrinMosaicPresentationGroupID::fromJson(pf::requireMember(json, "presentationGroupID"));
  u.commitPolicy = requireEnum<TavrinMosaicCommitPolicy>(json, "commitPolicy");
  const Json& list = pf::requireMember(json, "coalescedTileIDs");
  if (!list.is_array()) throw pf::JsonDecodingError("Expected an array for \"coalescedTileIDs\".");
  for (const auto& tile : list) u.coalescedTileIDs.push_back(TavrinMosaicTileID::fromJson(tile));
  return u;
}

// Plan.

namespace {
bool positive(const TavrinPixelRect& r) { return r.width > 0 && r.height > 0; }
}  // namespace

TavrinMosaicTilePlan::TavrinMosaicTilePlan(TavrinMediaTopologyID id, std::uint32_t epoch, TavrinMosaicTilePlanKind kind,
                                           TavrinPixelSize logicalSize, std::vector<TavrinMosaicTileDescriptor> tiles,
                                           std::vector<TavrinMosaicCodecUnitDescriptor> codecUnits)
    : id(id), epoch(epoch), kind(kind), logicalSize(logicalSize) {
  std::unordered_set<std::string> keptTileIDs;
  for (auto& tile : tiles) {
    if (!positive(tile.sourceRect) || !positive(tile.presentationRect)) continue;
    keptTileIDs.insert(tile.id.rawValue());
    this->tiles.push_back(std::move(tile));
  }
  for (auto& unit : codecUnits) {
    if (!keptTileIDs.contains(unit.tileID.rawValue())) continue;
    if (!positive(unit.sourceRect) || !positive(unit.presentationRect) || unit.encodedSize.isEmpty()) continue;
    this->codecUnits.push_back(std::move(unit));
  }
}

std::vector<TavrinPixelRect> gridRects(std::int64_t width, std::int64_t height, std::int64_t columns, std::int64_t rows) {
  std::vector<TavrinPixelRect> cells;
  if (width == 0 || height == 0) return cells;
  width = std::max<std::int64_t>(width, 1);
  height = std::max<std::int64_t>(height, 1);
  columns = std::max<std::int64_t>(columns, 1);
  rows = std::max<std::int64_t>(rows, 1);
  // (size x index) / count in 128 bits: the quotient never exceeds the size, so nothing overflows.
  auto edge = [](std::int64_t size, std::int64_t index, std::int64_t count) {
    return static_cast<std::int64_t>(static_cast<__int128>(size) * index / count);
  };
  cells.reserve(static_cast<std::size_t>(std::min<__int128>(static_cast<__int128>(columns) * rows, 1 << 16)));
  for (std::int64_t r = 0; r < rows; ++r) {
    std::int64_t y = edge(height, r, rows);
    std::int64_t h = edge(height, r + 1, rows) - y;
    for (std::int64_t c = 0; c < columns; ++c) {
      std::int64_t x = edge(width, c, columns);
      std::int64_t w = edge(width, c + 1, columns) - x;
      cells.emplace_back(x, y, w, h);
    }
  }
  return cells;
}

TavrinMosaicTilePlan TavrinMosaicTilePlan::fixedGrid(TavrinMediaTopologyID id, std::uint32_t epoch,
                                                     TavrinPixelSize logicalSize, std::int64_t columns,
                                                     std::int64_t rows, TavrinVideoCodec codec) {
  auto cells = gridRects(logicalSize.width, logicalSize.height, std::max<std::int64_t>(columns, 1),
                         std::max<std::int64_t>(rows, 1));
  std::vector<TavrinMosaicTileDescriptor> tiles;
  std::vector<TavrinMosaicCodecUnitDescriptor> units;
  tiles.reserve(cells.size());
  units.reserve(cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const auto& cell = cells[i];
    TavrinMosaicTileDescriptor tile(TavrinMosaicTileID("grid-" + std::to_string(i)), cell, cell,
                                    TavrinMosaicSemanticClass::gridFallback, TavrinMosaicTilePriority::gridFallback,
                                    std::nullopt, std::nullopt, TavrinMosaicCodecStrategy::singleUnit, std::nullopt,
                                    std::nullopt, TavrinMosaicCommitPolicy::independent, false);
    units.emplace_back(TavrinMosaicCodecUnitID(tile.id.rawValue()), tile.id, tile.sourceRect, tile.presentationRect,
                       TavrinPixelSize(tile.sourceRect.width, tile.sourceRect.height), codec,
                       TavrinMediaDependencyScope::independent, tile.transportGroupID, tile.presentationGroupID,
                       tile.commitPolicy, std::vector<TavrinMosaicTileID>{tile.id});
    tiles.push_back(std::move(tile));
  }
  return TavrinMosaicTilePlan(id, epoch, TavrinMosaicTilePlanKind::fixedGrid, logicalSize, std::move(tiles),
                              std::move(units));
}

const TavrinMosaicTileDescriptor* TavrinMosaicTilePlan::tile(const TavrinMosaicTileID& tileID) const {
  for (const auto& t : tiles)
    if (t.id == tileID) return &t;
  return nullptr;
}

const TavrinMosaicCodecUnitDescriptor* TavrinMosaicTilePlan::codecUnit(const TavrinMosaicCodecUnitID& unitID) const {
  for (const auto& u : codecUnits)
    if (u.id == unitID) return &u;
  return nullptr;
}

TavrinMediaTopology TavrinMosaicTilePlan::mediaTopology() const {
  TavrinMediaTopology t;
  t.id = id;
  t.kind = TavrinMediaTopologyKind::mosaic;
  t.logicalSize = logicalSize;
  t.units.reserve(codecUnits.size());
  for (const auto& u : codecUnits)
    t.units.push_back({mediaUnitID(u.id), u.sourceRect, u.presentationRect, u.codec, u.dependencyScope});
  return t;
}

Json TavrinMosaicTilePlan::toJson() const {
  Json j = Json::object();
  j["id"] = id.toJson();
  j["epoch"] = epoch;
  j["kind"] = tavrin::toJson(kind);
  j["logicalSize"] = logicalSize.toJson();
  Json tileList = Json::array();
  for (const auto& t : tiles) tileList.push_back(t.toJson());
  j["tiles"] = std::move(tileList);
  Json unitList = Json::array();
  for (const auto& u : codecUnits) unitList.push_back(u.toJson());
  j["codecUnits"] = std::move(unitList);
  return j;
}

TavrinMosaicTilePlan TavrinMosaicTilePlan::fromJson(const Json& json) {
  TavrinMosaicTilePlan p;
  p.id = TavrinMediaTopologyID::fromJson(pf::requireMember(json, "id"));
  p.epoch = pf::requireInteger<std::uint32_t>(json, "epoch");
  p.kind = requireEnum<TavrinMosaicTilePlanKind>(json, "kind");
  p.logicalSize = TavrinPixelSize::fromJson(pf::requireMember(json, "logicalSize"));
  const Json& tiles = pf::requireMember(json, "tiles");
  if (!tiles.is_array()) throw pf::JsonDecodingError("Expected an array for \"tiles\".");
  for (const auto& t : tiles) p.tiles.push_back(TavrinMosaicTileDescriptor::fromJson(t));
  const Json& units = pf::requireMember(json, "codecUnits");
  if (!units.is_array()) throw pf::JsonDecodingError("Expected an array for \"codecUnits\".");
  for (const auto& u : units) p.codecUnits.push_back(TavrinMosaicCodecUnitDescriptor::fromJson(u));
  return p;
}

}  // namespace tavrin::media
