#include "tavrin-media/TavrinMosaicTileRecords.hpp"

#include "platform/foundation/Json.hpp"

#include <algorithm>

namespace tavrin::media {

namespace pf = platform::foundation;

using Reason = TavrinMosaicTileDirtyReason;

TavrinMosaicTileSignature::TavrinMosaicTileSignature(std::uint64_t lumaHash, std::uint64_t chromaHash,
                                                     std::int64_t sampleCount)
    : lumaHash(lumaHash), chromaHash(chromaHash), sampleCount(std::max<std::int64_t>(sampleCount, 0)) {}

TavrinMosaicTileSignature TavrinMosaicTileSignature::unclamped(std::uint64_t lumaHash, std::uint64_t chromaHash,
                                                               std::int64_t sampleCount) {
  TavrinMosaicTileSignature s;
  s.lumaHash = lumaHash;
  s.chromaHash = chromaHash;
  s.sampleCount = sampleCount;
  return s;
}

Json TavrinMosaicTileSignature::toJson() const {
  Json j = Json::object();
  j["lumaHash"] = lumaHash;
  j["chromaHash"] = chromaHash;
  j["sampleCount"] = sampleCount;
  return j;
}

TavrinMosaicTileSignature TavrinMosaicTileSignature::fromJson(const Json& json) {
  return unclamped(pf::requireInteger<std::uint64_t>(json, "lumaHash"), pf::requireInteger<std::uint64_t>(json, "chromaHash"),
                   pf::requireInteger<std::int64_t>(json, "sampleCount"));
}

std::vector<Reason> canonicalReasons(std::span<const Reason> reasons) {
  std::vector<Reason> out(reasons.begin(), reasons.end());
  auto byText = [](Reason a, Reason b) { return rawValue(a) < rawValue(b); };
  std::sort(out.begin(), out.end(), byText);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

TavrinMosaicTileVersionState::TavrinMosaicTileVersionState(TavrinMosaicTileID tileID, std::uint32_t version,
                                                           std::optional<TavrinMosaicTileSignature> signature,
                                                           std::uint32_t lastUpdatedFrameNumber)
    : tileID(std::move(tileID)),
      version(version),
      signature(signature && !signature->isEmpty() ? signature : std::nullopt),
      lastUpdatedFrameNumber(lastUpdatedFrameNumber) {}

Json TavrinMosaicTileVersionState::toJson() const {
  Json j = Json::object();
  j["tileID"] = tileID.toJson();
  j["version"] = version;
  if (signature) j["signature"] = signature->toJson();
  j["lastUpdatedFrameNumber"] = lastUpdatedFrameNumber;
  return j;
}

TavrinMosaicTileVersionState TavrinMosaicTileVersionState::fromJson(const Json& json) {
  TavrinMosaicTileVersionState s;
  s.tileID = TavrinMosaicTileID::fromJson(pf::requireMember(json, "tileID"));
  s.version = pf::requireInteger<std::uint32_t>(json, "version");
  if (auto* signature = pf::optionalMember(json, "signature")) s.signature = TavrinMosaicTileSignature::fromJson(*signature);
  s.lastUpdatedFrameNumber = pf::requireInteger<std::uint32_t>(json, "lastUpdatedFrameNumber");
  return s;
}

TavrinMosaicDirtyTileDecision::TavrinMosaicDirtyTileDecision(TavrinMosaicTileID tileID,
                                                             std::optional<std::uint32_t> previousVersion,
                                                             std::uint32_t nextVersion, bool isDirty,
                                                             std::vector<Reason> reasons)
    : tileID(std::move(tileID)),
      previousVersion(previousVersion),
      nextVersion(nextVersion),
      isDirty(isDirty),
      reasons(canonicalReasons(reasons)) {}

Json TavrinMosaicDirtyTileDecision::toJson() const {
  Json j = Json::object();
  j["tileID"] = tileID.toJson();
  pf::putOptional(j, "previousVersion", previousVersion);
  j["nextVersion"] = nextVersion;
  j["isDirty"] = isDirty;
  Json list = Json::array();
  for (auto r : reasons) list.push_back(tavrin::toJson(r));
  j["reasons"] = std::move(list);
  return j;
}

TavrinMosaicDirtyTileDecision TavrinMosaicDirtyTileDecision::fromJson(const Json& json) {
  TavrinMosaicDirtyTileDecision d;
  d.tileID = TavrinMosaicTileID::fromJson(pf::requireMember(json, "tileID"));
  d.previousVersion = pf::optionalInteger<std::uint32_t>(json, "previousVersion");
  d.nextVersion = pf::requireInteger<std::uint32_t>(json, "nextVersion");
  d.isDirty = pf::requireBool(json, "isDirty");
  const Json& list = pf::requireMember(json, "reasons");
  if (!list.is_array()) throw pf::JsonDecodingError("Expected an array for \"reasons\".");
  for (const auto& r : list) d.reasons.push_back(enumFromJson<Reason>(r, "reasons"));
  return d;
}

namespace {

std::vector<TavrinMosaicTileID> sortedDistinctIDs(std::vector<TavrinMosaicTileID> ids) {
  if (!std::is_sorted(ids.begin(), ids.end()) || std::adjacent_find(ids.begin(), ids.end()) != ids.end()) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  }
  return ids;
}

Json versionMapJson(const TavrinMosaicTileVersionMap& map) {
  Json list = Json::array();
  for (const auto& [tile, version] : map) {
    list.push_back(tile.toJson());
    list.push_back(version);
  }
  return list;
}

TavrinMosaicTileVersionMap versionMapFromJson(const Json& json, std::string_view key) {
  const Json& list = pf::requireMember(json, key);
  if (!list.is_array()) throw pf::JsonDecodingError("Expected an array for \"" + std::string(key) + "\".");
  if (list.size() % 2 != 0)
    throw pf::JsonDecodingError("Expected an even number of elements (key, value pairs) for \"" + std::string(key) + "\".");
  TavrinMosaicTileVersionMap map;
  for (std::size_t i = 0; i < list.size(); i += 2) {
    auto tile = TavrinMosaicTileID::fromJson(list[i]);
    map.insert_or_assign(std::move(tile), pf::asInteger<std::uint32_t>(list[i + 1], key));
  }
  return map;
}

}  // namespace

TavrinMosaicEpochSummary::TavrinMosaicEpochSummary(TavrinMediaTopologyID tilePlanID, std::uint32_t tilePlanEpoch,
                                                   std::uint32_t frameNumber, std::vector<TavrinMosaicTileID> dirtyTileIDs,
                                                   TavrinMosaicTileVersionMap reusedTileVersions,
                                                   TavrinMosaicTileVersionMap updatedTileVersions)
    : tilePlanID(tilePlanID),
      tilePlanEpoch(tilePlanEpoch),
      frameNumber(frameNumber),
      dirtyTileIDs(sortedDistinctIDs(std::move(dirtyTileIDs))),
      reusedTileVersions(std::move(reusedTileVersions)),
      updatedTileVersions(std::move(updatedTileVersions)) {}

Json TavrinMosaicEpochSummary::toJson() const {
  Json j = Json::object();
  j["tilePlanID"] = tilePlanID.toJson();
  j["tilePlanEpoch"] = tilePlanEpoch;
  j["frameNumber"] = frameNumber;
  Json list = Json::array();
  for (const auto& tile : dirtyTileIDs) list.push_back(tile.toJson());
  j["dirtyTileIDs"] = std::move(list);
  j["reusedTileVersions"] = versionMapJson(reusedTileVersions);
  j["updatedTileVersions"] = versionMapJson(updatedTileVersions);
  return j;
}

TavrinMosaicEpochSummary TavrinMosaicEpochSummary::fromJson(const Json& json) {
  TavrinMosaicEpochSummary s;
  s.tilePlanID = TavrinMediaTopologyID::fromJson(pf::requireMember(json, "tilePlanID"));
  s.tilePlanEpoch = pf::requireInteger<std::uint32_t>(json, "tilePlanEpoch");
  s.frameNumber = pf::requireInteger<std::uint32_t>(json, "frameNumber");
  const Json& list = pf::requireMember(json, "dirtyTileIDs");
  if (!list.is_array()) throw pf::JsonDecodingError("Expected an array for \"dirtyTileIDs\".");
  for (const auto& tile : list) s.dirtyTileIDs.push_back(TavrinMosaicTileID::fromJson(tile));
  s.reusedTileVersions = versionMapFromJson(json, "reusedTileVersions");
  s.updatedTileVersions = versionMapFromJson(json, "updatedTileVersions");
  return s;
}

TavrinMosaicDirtyTileClassifierResult::TavrinMosaicDirtyTileClassifierResult(
    TavrinMosaicEpochSummary summary, std::vector<TavrinMosaicDirtyTileDecision> decisions)
    : summary(std::move(summary)), decisions(std::move(decisions)) {
  auto byTile = [](const TavrinMosaicDirtyTileDecision& a, const TavrinMosaicDirtyTileDecision& b) {
    return a.tileID < b.tileID;
  };
  if (!std::is_sorted(this->decisions.begin(), this->decisions.end(), byTile))
    std::stable_sort(this->decisions.begin(), this->decisions.end(), byTile);
}

Json TavrinMosaicDirtyTileClassifierResult::toJson() const {
  Json j = Json::object();
  j["summary"] = summary.toJson();
  Json list = Json::array();
  for (const auto& d : decisions) list.push_back(d.toJson());
  j["decisions"] = std::move(list);
  return j;
}

TavrinMosaicDirtyTileClassifierResult TavrinMosaicDirtyTileClassifierResult::fromJson(const Json& json) {
  TavrinMosaicDirtyTileClassifierResult r;
  r.summary = TavrinMosaicEpochSummary::fromJson(pf::requireMember(json, "summary"));
  const Json& list = pf::requireMember(json, "decisions");
  if (!list.is_array()) throw pf::JsonDecodingError("Expected an array for \"decisions\".");
  for (const auto& d : list) r.decisions.push_back(TavrinMosaicDirtyTileDecision::fromJson(d));
  return r;
}

}  // namespace tavrin::media

std::size_t std::hash<tavrin::media::TavrinMosaicEpochSummary>::operator()(
    const tavrin::media::TavrinMosaicEpochSummary& s) const noexcept {
  std::size_t seed = 0;
  platform::foundation::hashCombine(seed, s.tilePlanID);
  platform::foundation::hashCombine(seed, s.tilePlanEpoch);
  platform::foundation::hashCombine(seed, s.frameNumber);
  for (const auto& tile : s.dirtyTileIDs) platform::foundation::hashCombine(seed, tile);
  for (const auto* map : {&s.reusedTileVersions, &s.updatedTileVersions}) {
    std::size_t mapHash = 0;
    for (const auto& [tile, version] : *map) {
      std::size_t entry = 0;
      platform::foundation::hashCombine(entry, tile);
      platform::foundation::hashCombine(entry, version);
      mapHash ^= entry;
    }
    platform::foundation::hashCombine(seed, mapHash);
  }
  return seed;
}
