#include "tavrin-media/TavrinMosaicDirtyTileClassifier.hpp"

#include <algorithm>
#include <bit>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::media {

namespace {

using Reason = TavrinMosaicTileDirtyReason;

constexpr std::uint32_t kMotionHoldFrames = 2;

// Reasons sorted by their raw text, the order decisions list them in.
constexpr Reason kCanonicalReasonOrder[] = {Reason::captureMarkedDirty, Reason::firstObservation, Reason::forcedRefresh,
                                            Reason::keyframeRequired,   Reason::planEpochChanged, Reason::signatureChanged,
                                            Reason::staleRefresh};

/// Whether serial frame number a comes after b (RFC 1982 order over 2^32).
bool frameIsAfter(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) > 0; }

bool isHighMotionPriority(TavrinMosaicTilePriority p) {
  return p == TavrinMosaicTilePriority::recovery || p == TavrinMosaicTilePriority::activeInput ||
         p == TavrinMosaicTilePriority::focusedContent;
}

bool isMotionClass(TavrinMosaicSemanticClass c) {
  return c == TavrinMosaicSemanticClass::scrollView || c == TavrinMosaicSemanticClass::textViewport ||
         c == TavrinMosaicSemanticClass::canvas || c == TavrinMosaicSemanticClass::video;
}

bool isDeferrableClass(TavrinMosaicSemanticClass c) {
  return c == TavrinMosaicSemanticClass::gridFallback || c == TavrinMosaicSemanticClass::background;
}

struct PreviousState {
  std::uint32_t version = 0;
  std::optional<TavrinMosaicTileSignature> signature;
  std::uint32_t lastUpdatedFrameNumber = 0;
};

struct Observation {
  const TavrinMosaicTileDescriptor* tile = nullptr;
  /// The kept state to overwrite (element references survive rehashing).
  TavrinMosaicTileVersionState* slot = nullptr;
  std::optional<PreviousState> previous;
  std::optional<TavrinMosaicTileSignature> signature;
  bool isFirstObservation = false;
  bool signatureChanged = false;
  bool textSensitiveMotionHold = false;
  bool staleRefresh = false;
};

}  // namespace

void TavrinMosaicDirtyTileClassifier::reset() {
  activePlanID_.reset();
  activePlanEpoch_.reset();
  versionsByTileID_.clear();
  textSensitiveMotionHoldUntilFrameByTileID_.clear();
}

TavrinMosaicDirtyTileClassifierResult TavrinMosaicDirtyTileClassifier::classify(
    const TavrinMosaicTilePlan& plan, std::uint32_t frameNumber, const SignatureMap& signaturesByTileID,
    const TileSet& captureMarkedDirtyTileIDs, const TileSet& keyframeRequiredTileIDs,
    const TileSet& forcedRefreshTileIDs) {
  auto& holds = textSensitiveMotionHoldUntilFrameByTileID_;

  // 1. Plan change: adopt the plan and drop the state of tiles that left it.
  const bool planEpochChanged = !activePlanID_ || *activePlanID_ != plan.id || !activePlanEpoch_ ||
                                *activePlanEpoch_ != plan.epoch;
  if (planEpochChanged) {
    activePlanID_ = plan.id;
    activePlanEpoch_ = plan.epoch;
    std::unordered_set<std::string_view> planTileIDs;
    planTileIDs.reserve(plan.tiles.size());
    for (const auto& tile : plan.tiles) planTileIDs.insert(tile.id.rawValue());
    auto leftPlan = [&](const auto& entry) { return !planTileIDs.contains(entry.first.rawValue()); };
    std::erase_if(versionsByTileID_, leftPlan);
    std::erase_if(holds, leftPlan);
  }

  // 2. Tiles in identifier order (stable, so duplicates keep plan order).
  // The order of the last frame is reused when it still sorts this plan: a
  // permutation ordered by (identifier, position) is the stable sort itself.
  auto& order = tileOrder_;
  auto before = [&](std::size_t a, std::size_t b) {
    auto c = plan.tiles[a].id <=> plan.tiles[b].id;
    return c < 0 || (c == 0 && a < b);
  };
  bool orderHolds = order.size() == plan.tiles.size();
  for (std::size_t i = 1; orderHolds && i < order.size(); ++i) orderHolds = before(order[i - 1], order[i]);
  if (!orderHolds) {
    order.resize(plan.tiles.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return plan.tiles[a].id < plan.tiles[b].id; });
  }

  // 3. Observations, before any state changes.
  std::vector<Observation> observations;
  observations.reserve(order.size());
  for (std::size_t index : order) {
    const auto& tile = plan.tiles[index];
    Observation o;
    o.tile = &tile;
    if (auto it = versionsByTileID_.find(tile.id); it != versionsByTileID_.end()) {
      o.slot = &it->second;
      o.previous = PreviousState{it->second.version, it->second.signature, it->second.lastUpdatedFrameNumber};
    }
    if (auto it = signaturesByTileID.find(tile.id); it != signaturesByTileID.end() && !it->second.isEmpty())
      o.signature = it->second;
    o.isFirstObservation = !o.previous.has_value();
    if (o.previous) {
      o.signatureChanged = o.previous->signature && o.signature && *o.previous->signature != *o.signature;
      if (tile.textSensitive && !holds.empty()) {
        auto hold = holds.find(tile.id);
        o.textSensitiveMotionHold = hold != holds.end() && !frameIsAfter(frameNumber, hold->second);
      }
      o.staleRefresh = staleRefreshFrameInterval_ != 0 &&
                       static_cast<std::uint32_t>(frameNumber - o.previous->lastUpdatedFrameNumber) >=
                           staleRefreshFrameInterval_;
    }
    observations.push_back(std::move(o));
  }

  // 4. Priority motion: a high-priority content tile is changing.
  const bool priorityMotion = std::any_of(observations.begin(), observations.end(), [](const Observation& o) {
    return (o.signatureChanged || o.textSensitiveMotionHold) && isHighMotionPriority(o.tile->priority) &&
           isMotionClass(o.tile->semanticClass);
  });

  // 5. Decisions and new state.
  std::vector<TavrinMosaicDirtyTileDecision> decisions;
  decisions.reserve(observations.size());
  std::vector<TavrinMosaicTileID> dirtyTileIDs;
  TavrinMosaicTileVersionMap reused;
  TavrinMosaicTileVersionMap updated;
  auto inSet = [](const TileSet& set, const TavrinMosaicTileID& id) { return !set.empty() && set.contains(id); };
  for (const auto& o : observations) {
    const auto& tile = *o.tile;
    // Reasons as a set, emitted below in canonical (raw text) order.
    unsigned mask = 0;
    auto add = [&mask](Reason r) { mask |= 1u << static_cast<unsigned>(r); };
    if (o.isFirstObservation) add(Reason::firstObservation);
    if (planEpochChanged) add(Reason::planEpochChanged);
    if (inSet(captureMarkedDirtyTileIDs, tile.id)) add(Reason::captureMarkedDirty);
    if (inSet(keyframeRequiredTileIDs, tile.id)) add(Reason::keyframeRequired);
    if (inSet(forcedRefreshTileIDs, tile.id)) add(Reason::forcedRefresh);
    if (o.staleRefresh) add(Reason::staleRefresh);

    const bool deferred = priorityMotion && mask == 0 && o.signatureChanged && isDeferrableClass(tile.semanticClass);
    if (!deferred && (o.signatureChanged || o.textSensitiveMotionHold)) add(Reason::signatureChanged);
    const bool isDirty = mask != 0;

    const std::uint32_t base = o.previous ? o.previous->version : 0;
    const std::uint32_t next = isDirty ? base + 1 : base;

    std::optional<TavrinMosaicTileSignature> storedSignature = o.signature;
    if (deferred || !o.signature) storedSignature = o.previous ? o.previous->signature : std::nullopt;
    if (storedSignature && storedSignature->isEmpty()) storedSignature.reset();
    const std::uint32_t lastUpdated = (isDirty || !o.previous) ? frameNumber : o.previous->lastUpdatedFrameNumber;
    if (o.slot) {
      o.slot->version = next;
      o.slot->signature = storedSignature;
      o.slot->lastUpdatedFrameNumber = lastUpdated;
    } else {
      versionsByTileID_.insert_or_assign(tile.id, TavrinMosaicTileVersionState(tile.id, next, storedSignature, lastUpdated));
    }

    // Tiles arrive in ascending order, so the end is the right insertion hint.
    if (isDirty) {
      updated.insert_or_assign(updated.end(), tile.id, base + 1);
      if (dirtyTileIDs.empty() || dirtyTileIDs.back() != tile.id) dirtyTileIDs.push_back(tile.id);
    } else {
      reused.insert_or_assign(reused.end(), tile.id, base);
    }

    if (!tile.textSensitive) {
      if (!holds.empty()) holds.erase(tile.id);
    } else if (o.signatureChanged && !deferred) {
      holds.insert_or_assign(tile.id, frameNumber + kMotionHoldFrames);
    } else if (auto hold = holds.find(tile.id); hold != holds.end() && frameIsAfter(frameNumber, hold->second)) {
      holds.erase(hold);
    }

    TavrinMosaicDirtyTileDecision& d = decisions.emplace_back();
    d.tileID = tile.id;
    if (o.previous) d.previousVersion = base;
    d.nextVersion = next;
    d.isDirty = isDirty;
    d.reasons.reserve(static_cast<std::size_t>(std::popcount(mask)));
    for (auto r : kCanonicalReasonOrder)
      if (mask & (1u << static_cast<unsigned>(r))) d.reasons.push_back(r);
  }

  // 6. Result.
  TavrinMosaicEpochSummary summary(plan.id, plan.epoch, frameNumber, std::move(dirtyTileIDs), std::move(reused),
                                   std::move(updated));
  return TavrinMosaicDirtyTileClassifierResult(std::move(summary), std::move(decisions));
}

}  // namespace tavrin::media
