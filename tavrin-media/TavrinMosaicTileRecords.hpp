// The records of the per-frame dirty-tile classifier: a tile's content
// signature, why a tile is dirty, the version state kept per tile, the
// decision for one tile in one frame, the frame's epoch summary and the
// classifier's result.
//
// Constructors normalise (empty signatures dropped, reasons distinct in
// canonical text order, dirty tile identifiers distinct and ascending,
// decisions sorted by tile); decoding stores what it reads. The two maps of
// the epoch summary travel as flat arrays alternating tile identifier and
// version: ["grid-1", 4, "grid-2", 7].
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/foundation/Hashing.hpp"
#include "tavrin-core/TavrinJsonCoding.hpp"
#include "tavrin-media/TavrinMediaTopology.hpp"
#include "tavrin-media/TavrinMosaicTilePlan.hpp"

namespace tavrin::media {

struct TavrinMosaicTileSignature {
  TavrinMosaicTileSignature() = default;
  /// A negative sample count becomes 0.
  TavrinMosaicTileSignature(std::uint64_t lumaHash, std::uint64_t chromaHash, std::int64_t sampleCount);
  /// Stores the values as given (decoded records).
  [[nodiscard]] static TavrinMosaicTileSignature unclamped(std::uint64_t lumaHash, std::uint64_t chromaHash,
                                                           std::int64_t sampleCount);

  std::uint64_t lumaHash = 0;
  std::uint64_t chromaHash = 0;
  /// 0 means no usable signature.
  std::int64_t sampleCount = 0;

  [[nodiscard]] bool isEmpty() const noexcept { return sampleCount == 0; }
  friend bool operator==(const TavrinMosaicTileSignature&, const TavrinMosaicTileSignature&) = default;

  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static TavrinMosaicTileSignature fromJson(const Json& json);
};

enum class TavrinMosaicTileDirtyReason {
  firstObservation, planEpochChanged, captureMarkedDirty, signatureChanged, keyframeRequired, forcedRefresh, staleRefresh,
};
PLATFORM_RAW_VALUES(TavrinMosaicTileDirtyReason, {TavrinMosaicTileDirtyReason::firstObservation, "firstObservation"},
                  {TavrinMosaicTileDirtyReason::planEpochChanged, "planEpochChanged"},
                  {TavrinMosaicTileDirtyReason::captureMarkedDirty, "captureMarkedDirty"},
                  {TavrinMosaicTileDirtyReason::signatureChanged, "signatureChanged"},
                  {TavrinMosaicTileDirtyReason::keyframeRequired, "keyframeRequired"},
                  {TavrinMosaicTileDirtyReason::forcedRefresh, "forcedRefresh"},
                  {TavrinMosaicTileDirtyReason::staleRefresh, "staleRefresh"})

/// Distinct reasons, ascending by raw text (captureMarkedDirty ... staleRefresh).
[[nodiscard]] std::vector<TavrinMosaicTileDirtyReason> canonicalReasons(std::span<const TavrinMosaicTileDirtyReason> reasons);

struct TavrinMosaicTileVersionState {
  TavrinMosaicTileVersionState() = default;
  /// A present but empty signature is stored as absent.
  TavrinMosaicTileVersionState(TavrinMosaicTileID tileID, std::uint32_t version,
                               std::optional<TavrinMosaicTileSignature> signature, std::uint32_t lastUpdatedFrameNumber);

  TavrinMosaicTileID tileID;
  std::uint32_t version = 0;
  std::optional<TavrinMosaicTileSignature> signature;
  std::uint32_t lastUpdatedFrameNumber = 0;

  friend bool operator==(const TavrinMosaicTileVersionState&, const TavrinMosaicTileVersionState&) = default;

  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static TavrinMosaicTileVersionState fromJson(const Json& json);
};

struct TavrinMosaicDirtyTileDecision {
  TavrinMosaicDirtyTileDecision() = default;
  /// Reasons become distinct and canonical; isDirty is stored as given.
  TavrinMosaicDirtyTileDecision(TavrinMosaicTileID tileID, std::optional<std::uint32_t> previousVersion,
                                std::uint32_t nextVersion, bool isDirty, std::vector<TavrinMosaicTileDirtyReason> reasons);

  TavrinMosaicTileID tileID;
  std::optional<std::uint32_t> previousVersion;
  std::uint32_t nextVersion = 0;
  bool isDirty = false;
  std::vector<TavrinMosaicTileDirtyReason> reasons;

  friend bool operator==(const TavrinMosaicDirtyTileDecision&, const TavrinMosaicDirtyTileDecision&) = default;

  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static TavrinMosaicDirtyTileDecision fromJson(const Json& json);
};

using TavrinMosaicTileVersionMap = std::map<TavrinMosaicTileID, std::uint32_t>;

struct TavrinMosaicEpochSummary {
  TavrinMosaicEpochSummary() = default;
  /// Dirty tile identifiers become distinct and ascending; the maps are stored as given.
  TavrinMosaicEpochSummary(TavrinMediaTopologyID tilePlanID, std::uint32_t tilePlanEpoch, std::uint32_t frameNumber,
                           std::vector<TavrinMosaicTileID> dirtyTileIDs, TavrinMosaicTileVersionMap reusedTileVersions,
                           TavrinMosaicTileVersionMap updatedTileVersions);

  TavrinMediaTopologyID tilePlanID;
  std::uint32_t tilePlanEpoch = 0;
  std::uint32_t frameNumber = 0;
  std::vector<TavrinMosaicTileID> dirtyTileIDs;
  /// Each clean tile's kept version.
  TavrinMosaicTileVersionMap reusedTileVersions;
  /// Each dirty tile's new version.
  TavrinMosaicTileVersionMap updatedTileVersions;

  friend bool operator==(const TavrinMosaicEpochSummary&, const TavrinMosaicEpochSummary&) = default;

  [[nodiscard]] Json toJson() const;
  /// Throws JsonDecodingError, also for a map array of odd length or not
  /// alternating string and version; a repeated key replaces the earlier one.
  [[nodiscard]] static TavrinMosaicEpochSummary fromJson(const Json& json);
};

struct TavrinMosaicDirtyTileClassifierResult {
  TavrinMosaicDirtyTileClassifierResult() = default;
  /// Decisions sorted ascending by tile (stable).
  TavrinMosaicDirtyTileClassifierResult(TavrinMosaicEpochSummary summary,
                                        std::vector<TavrinMosaicDirtyTileDecision> decisions);

  TavrinMosaicEpochSummary summary;
  std::vector<TavrinMosaicDirtyTileDecision> decisions;

  friend bool operator==(const TavrinMosaicDirtyTileClassifierResult&, const TavrinMosaicDirtyTileClassifierResult&) = default;

  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static TavrinMosaicDirtyTileClassifierResult fromJson(const Json& json);
};

}  // namespace tavrin::media

template <>
struct std::hash<tavrin::media::TavrinMosaicTileSignature> {
  std::size_t operator()(const tavrin::media::TavrinMosaicTileSignature& s) const noexcept {
    std::size_t seed = 0;
    platform::foundation::hashCombine(seed, s.lumaHash);
    platform::foundation::hashCombine(seed, s.chromaHash);
    platform::foundation::hashCombine(seed, s.sampleCount);
    return seed;
  }
};

template <>
struct std::hash<tavrin::media::TavrinMosaicEpochSummary> {
  std::size_t operator()(const tavrin::media::TavrinMosaicEpochSummary& s) const noexcept;
};
