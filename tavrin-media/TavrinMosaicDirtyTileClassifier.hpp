// Decides, frame by frame, which tiles of a mosaic tile plan must be coded
// and sent, and keeps a version and content signature per tile between
// frames. Besides content changes it refreshes tiles not sent for
// staleRefreshFrameInterval frames (0 turns that off), makes every tile
// dirty when the plan or its epoch changes, holds a changed text-sensitive
// tile dirty for the two following frames, and defers grid-fallback and
// background tiles while high-priority content is moving.
//
// A plain value: copies evolve independently. Not for concurrent use.
// Frame numbers and versions are 32-bit and wrap; distances are taken
// modulo 2^32, and the motion-hold end is compared in serial-number order
// so that a hold running across the wrap does not end early.
//
//   TavrinMosaicDirtyTileClassifier classifier(120);
//   auto result = classifier.classify(plan, frame, signatures, {}, {}, {});
//   for (const auto& tile : result.summary.dirtyTileIDs) encode(tile);
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tavrin-media/TavrinMosaicTilePlan.hpp"
#include "tavrin-media/TavrinMosaicTileRecords.hpp"

namespace tavrin::media {

class TavrinMosaicDirtyTileClassifier {
 public:
  using SignatureMap = std::unordered_map<TavrinMosaicTileID, TavrinMosaicTileSignature>;
  using TileSet = std::unordered_set<TavrinMosaicTileID>;

  explicit TavrinMosaicDirtyTileClassifier(std::uint32_t staleRefreshFrameInterval)
      : staleRefreshFrameInterval_(staleRefreshFrameInterval) {}

  [[nodiscard]] std::uint32_t staleRefreshFrameInterval() const noexcept { return staleRefreshFrameInterval_; }

  /// Forgets the plan and every tile's state; the next frame is a first frame.
  void reset();

  /// Classifies one frame and updates the state. Identifiers that name no
  /// tile of the plan are ignored; an empty signature counts as none. Never fails.
  [[nodiscard]] TavrinMosaicDirtyTileClassifierResult classify(const TavrinMosaicTilePlan& plan, std::uint32_t frameNumber,
                                                               const SignatureMap& signaturesByTileID,
                                                               const TileSet& captureMarkedDirtyTileIDs,
                                                               const TileSet& keyframeRequiredTileIDs,
                                                               const TileSet& forcedRefreshTileIDs);

 private:
  std::uint32_t staleRefreshFrameInterval_;
  std::optional<TavrinMediaTopologyID> activePlanID_;
  std::optional<std::uint32_t> activePlanEpoch_;
  std::unordered_map<TavrinMosaicTileID, TavrinMosaicTileVersionState> versionsByTileID_;
  std::unordered_map<TavrinMosaicTileID, std::uint32_t> textSensitiveMotionHoldUntilFrameByTileID_;
  /// The last frame's tile order, reused while it still sorts the plan.
  std::vector<std::size_t> tileOrder_;
};

}  // namespace tavrin::media
