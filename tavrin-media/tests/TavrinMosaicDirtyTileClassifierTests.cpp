#include "tavrin-media/TavrinMosaicDirtyTileClassifier.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tavrin::media;
using Reason = TavrinMosaicTileDirtyReason;
using Reasons = std::vector<Reason>;
using platform::foundation::UUID;

struct TileSpec {
  const char* id;
  TavrinMosaicSemanticClass semanticClass = TavrinMosaicSemanticClass::gridFallback;
  TavrinMosaicTilePriority priority = TavrinMosaicTilePriority::gridFallback;
  bool textSensitive = false;
};

TavrinMosaicTilePlan makePlan(TavrinMediaTopologyID id, std::uint32_t epoch, std::vector<TileSpec> specs) {
  std::vector<TavrinMosaicTileDescriptor> tiles;
  for (const auto& s : specs)
    tiles.emplace_back(TavrinMosaicTileID(s.id), TavrinPixelRect(0, 0, 64, 64), TavrinPixelRect(0, 0, 64, 64),
                       s.semanticClass, s.priority, std::nullopt, std::nullopt, TavrinMosaicCodecStrategy::singleUnit,
                       std::nullopt, std::nullopt, TavrinMosaicCommitPolicy::independent, s.textSensitive);
  return TavrinMosaicTilePlan(id, epoch, TavrinMosaicTilePlanKind::semantic, TavrinPixelSize(1920, 1080),
                              std::move(tiles), {});
}

TavrinMosaicTileSignature sig(std::uint64_t luma) { return TavrinMosaicTileSignature(luma, luma + 1, 64); }

class ClassifierTest : public ::testing::Test {
 protected:
  using Signatures = TavrinMosaicDirtyTileClassifier::SignatureMap;
  using Tiles = TavrinMosaicDirtyTileClassifier::TileSet;

  TavrinMosaicDirtyTileClassifierResult run(const TavrinMosaicTilePlan& plan, std::uint32_t frame,
                                            const Signatures& signatures = {}, const Tiles& marked = {},
                                            const Tiles& keyframe = {}, const Tiles& forced = {}) {
    return classifier.classify(plan, frame, signatures, marked, keyframe, forced);
  }
  static const TavrinMosaicDirtyTileDecision& decision(const TavrinMosaicDirtyTileClassifierResult& r, const char* id) {
    for (const auto& d : r.decisions)
      if (d.tileID.rawValue() == id) return d;
    throw std::runtime_error(std::string("no decision for ") + id);
  }

  TavrinMediaTopologyID planID{UUID::random()};
  TavrinMosaicDirtyTileClassifier classifier{0};
};

TEST_F(ClassifierTest, FirstFrameMakesEveryTileDirtyAtVersionOne) {
  auto plan = makePlan(planID, 3, {{"b"}, {"a"}});
  auto r = run(plan, 10, {{TavrinMosaicTileID("a"), sig(1)}});
  ASSERT_EQ(r.decisions.size(), 2u);
  EXPECT_EQ(r.decisions[0].tileID.rawValue(), "a");
  for (const auto& d : r.decisions) {
    SCOPED_TRACE(d.tileID.rawValue());
    EXPECT_TRUE(d.isDirty);
    EXPECT_EQ(d.previousVersion, std::nullopt);
    EXPECT_EQ(d.nextVersion, 1u);
    EXPECT_EQ(d.reasons, (Reasons{Reason::firstObservation, Reason::planEpochChanged}));
  }
  EXPECT_EQ(r.summary.tilePlanID, planID);
  EXPECT_EQ(r.summary.tilePlanEpoch, 3u);
  EXPECT_EQ(r.summary.frameNumber, 10u);
  EXPECT_EQ(r.summary.dirtyTileIDs, (std::vector{TavrinMosaicTileID("a"), TavrinMosaicTileID("b")}));
  EXPECT_TRUE(r.summary.reusedTileVersions.empty());
  EXPECT_EQ(r.summary.updatedTileVersions.at(TavrinMosaicTileID("b")), 1u);
}

TEST_F(ClassifierTest, UnchangedSignaturesAreReusedAndChangesBumpTheVersion) {
  auto plan = makePlan(planID, 1, {{"a"}, {"b"}, {"c"}});
  TavrinMosaicTileID a("a"), b("b"), c("c");
  (void)run(plan, 1, {{a, sig(1)}, {b, sig(2)}});
  // a unchanged; b changed; c gains its first signature (no change).
  auto r = run(plan, 2, {{a, sig(1)}, {b, sig(9)}, {c, sig(3)}, {TavrinMosaicTileID("ghost"), sig(4)}});
  EXPECT_FALSE(decision(r, "a").isDirty);
  EXPECT_TRUE(decision(r, "a").reasons.empty());
  EXPECT_EQ(decision(r, "a").nextVersion, 1u);
  EXPECT_EQ(decision(r, "b").reasons, Reasons{Reason::signatureChanged});
  EXPECT_EQ(decision(r, "b").nextVersion, 2u);
  EXPECT_FALSE(decision(r, "c").isDirty);
  EXPECT_EQ(r.summary.reusedTileVersions, (TavrinMosaicTileVersionMap{{a, 1}, {c, 1}}));
  EXPECT_EQ(r.summary.updatedTileVersions, (TavrinMosaicTileVersionMap{{b, 2}}));
  // c's new signature was stored: changing it now is a change.
  auto next = run(plan, 3, {{a, sig(1)}, {b, sig(9)}, {c, sig(30)}});
  EXPECT_EQ(decision(next, "c").reasons, Reasons{Reason::signatureChanged});
  // An empty signature counts as none: no change, old signature kept.
  auto empty = run(plan, 4, {{a, TavrinMosaicTileSignature(77, 77, 0)}});
  EXPECT_FALSE(decision(empty, "a").isDirty);
  auto back = run(plan, 5, {{a, sig(1)}});
  EXPECT_FALSE(decision(back, "a").isDirty);
}

TEST_F(ClassifierTest, ReasonsComeInCanonicalOrder) {
  auto plan = makePlan(planID, 1, {{"t"}});
  TavrinMosaicTileID t("t");
  auto r = run(plan, 1, {}, {t}, {t}, {t});
  EXPECT_EQ(decision(r, "t").reasons, (Reasons{Reason::captureMarkedDirty, Reason::firstObservation, Reason::forcedRefresh,
                                               Reason::keyframeRequired, Reason::planEpochChanged}));
}

TEST_F(ClassifierTest, StaleRefreshMeasuresWrappedFrameDistance) {
  struct Row {
    const char* name;
    std::uint32_t lastUpdated;
    std::uint32_t frame;
    bool stale;
  };
  const Row rows[] = {
      {"59 frames later", 100, 159, false},
      {"60 frames later", 100, 160, true},
      {"frame number went backwards", 1000, 3, true},
      {"across the wrap, 59 frames", 0xFFFFFFF0u, 43, false},
      {"across the wrap, 60 frames", 0xFFFFFFF0u, 44, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TavrinMosaicDirtyTileClassifier stale(60);
    auto plan = makePlan(planID, 1, {{"t"}});
    (void)stale.classify(plan, row.lastUpdated, {}, {}, {}, {});
    auto r = stale.classify(plan, row.frame, {}, {}, {}, {});
    EXPECT_EQ(r.decisions[0].isDirty, row.stale);
    if (row.stale) {
      EXPECT_EQ(r.decisions[0].reasons, Reasons{Reason::staleRefresh});
      // A refreshed tile counts its distance from the refresh.
      EXPECT_FALSE(stale.classify(plan, row.frame + 1, {}, {}, {}, {}).decisions[0].isDirty);
    }
  }
}

TEST_F(ClassifierTest, PlanOrEpochChangeKeepsVersionsOfRemainingTilesAndDropsTheRest) {
  TavrinMosaicTileID a("a"), b("b");
  (void)run(makePlan(planID, 1, {{"a"}, {"b"}}), 1, {{a, sig(1)}});
  auto sameEpoch = run(makePlan(planID, 1, {{"a"}, {"b"}}), 2, {{a, sig(1)}});
  EXPECT_FALSE(sameEpoch.decisions[0].isDirty);

  auto newEpoch = run(makePlan(planID, 2, {{"a"}, {"c"}}), 3, {{a, sig(1)}});
  EXPECT_EQ(decision(newEpoch, "a").reasons, Reasons{Reason::planEpochChanged});
  EXPECT_EQ(decision(newEpoch, "a").nextVersion, 2u);
  EXPECT_EQ(decision(newEpoch, "c").nextVersion, 1u);

  // b left the plan: when it returns it starts over.
  auto newID = run(makePlan(TavrinMediaTopologyID{UUID::random()}, 2, {{"b"}}), 4);
  EXPECT_EQ(decision(newID, "b").reasons, (Reasons{Reason::firstObservation, Reason::planEpochChanged}));
  EXPECT_EQ(decision(newID, "b").nextVersion, 1u);

  auto emptyPlan = run(makePlan(planID, 9, {}), 5);
  EXPECT_TRUE(emptyPlan.decisions.empty());
  EXPECT_TRUE(emptyPlan.summary.dirtyTileIDs.empty());
  EXPECT_TRUE(emptyPlan.summary.reusedTileVersions.empty() && emptyPlan.summary.updatedTileVersions.empty());
  auto returned = run(makePlan(planID, 9, {{"b"}}), 6);
  EXPECT_EQ(decision(returned, "b").previousVersion, std::nullopt);
}

TEST_F(ClassifierTest, CopiesEvolveIndependentlyAndResetStartsOver) {
  TavrinMosaicTileID t("t");
  auto plan = makePlan(planID, 1, {{"t"}});
  (void)run(plan, 1);
  TavrinMosaicDirtyTileClassifier copy = classifier;
  EXPECT_EQ(copy.classify(plan, 2, {}, {}, {}, {t}).decisions[0].nextVersion, 2u);
  EXPECT_EQ(run(plan, 2).decisions[0].nextVersion, 1u);
  classifier.reset();
  auto again = run(plan, 3);
  EXPECT_EQ(again.decisions[0].reasons, (Reasons{Reason::firstObservation, Reason::planEpochChanged}));
  EXPECT_EQ(again.decisions[0].nextVersion, 1u);
}

TEST_F(ClassifierTest, BackgroundTilesWaitWhileHighPriorityContentMoves) {
  struct Row {
    const char* name;
    TileSpec mover;
    bool deferred;
  };
  const Row rows[] = {
      {"focused scroll view", {"m", TavrinMosaicSemanticClass::scrollView, TavrinMosaicTilePriority::focusedContent}, true},
      {"active-input canvas", {"m", TavrinMosaicSemanticClass::canvas, TavrinMosaicTilePriority::activeInput}, true},
      {"recovery video", {"m", TavrinMosaicSemanticClass::video, TavrinMosaicTilePriority::recovery}, true},
      {"transient chrome priority", {"m", TavrinMosaicSemanticClass::scrollView, TavrinMosaicTilePriority::transientChrome}, false},
      {"toolbar class", {"m", TavrinMosaicSemanticClass::toolbar, TavrinMosaicTilePriority::focusedContent}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TavrinMosaicDirtyTileClassifier c(0);
    TavrinMosaicTileID bg("bg"), grid("grid"), menu("menu"), m("m");
    auto plan = makePlan(planID, 1,
                         {{"bg", TavrinMosaicSemanticClass::background, TavrinMosaicTilePriority::periodicRefresh},
                          {"grid", TavrinMosaicSemanticClass::gridFallback, TavrinMosaicTilePriority::gridFallback},
                          {"menu", TavrinMosaicSemanticClass::menuBar, TavrinMosaicTilePriority::transientChrome},
                          row.mover});
    (void)c.classify(plan, 1, {{bg, sig(1)}, {grid, sig(1)}, {menu, sig(1)}, {m, sig(1)}}, {}, {}, {});
    auto r = c.classify(plan, 2, {{bg, sig(2)}, {grid, sig(2)}, {menu, sig(2)}, {m, sig(2)}}, {}, {}, {grid});
    EXPECT_TRUE(decision(r, "m").isDirty);
    EXPECT_TRUE(decision(r, "menu").isDirty);  // never deferrable
    EXPECT_EQ(decision(r, "grid").reasons, (Reasons{Reason::forcedRefresh, Reason::signatureChanged}));  // a second reason
    EXPECT_EQ(decision(r, "bg").isDirty, !row.deferred);
    if (row.deferred) {
      EXPECT_EQ(decision(r, "bg").nextVersion, 1u);
      EXPECT_EQ(r.summary.reusedTileVersions.at(bg), 1u);
    }
    // Motion over: the deferred tile shows the same change, against its old signature.
    auto later = c.classify(plan, 3, {{bg, sig(2)}, {grid, sig(2)}, {menu, sig(2)}, {m, sig(2)}}, {}, {}, {});
    EXPECT_EQ(decision(later, "bg").isDirty, row.deferred);
    if (row.deferred) {
      EXPECT_EQ(decision(later, "bg").reasons, Reasons{Reason::signatureChanged});
    }
  }
}

TEST_F(ClassifierTest, TextSensitiveChangeHoldsTheTileForTwoMoreFrames) {
  TavrinMosaicTileID t("t");
  auto plan = makePlan(planID, 1, {{"t", TavrinMosaicSemanticClass::textViewport, TavrinMosaicTilePriority::semanticContent, true}});
  auto frame = [&](std::uint32_t n, std::uint64_t content) {
    return run(plan, n, {{t, sig(content)}}).decisions[0];
  };
  (void)frame(9, 1);
  struct Step {
    std::uint32_t frame;
    std::uint64_t content;
    bool dirty;
  };
  // Change at 10 holds through 12; a second change at 12 moves the end to 14.
  const Step steps[] = {{10, 2, true}, {11, 2, true}, {12, 3, true}, {13, 3, true}, {14, 3, true}, {15, 3, false}, {16, 3, false}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.frame);
    auto d = frame(step.frame, step.content);
    EXPECT_EQ(d.isDirty, step.dirty);
    if (step.dirty) {
      EXPECT_EQ(d.reasons, Reasons{Reason::signatureChanged});
    }
  }
}

TEST_F(ClassifierTest, MotionHoldRunsAcrossTheFrameNumberWrap) {
  TavrinMosaicTileID t("t");
  auto plan = makePlan(planID, 1, {{"t", TavrinMosaicSemanticClass::scrollView, TavrinMosaicTilePriority::semanticContent, true}});
  for (std::uint32_t change : {0xFFFFFFFEu, 0xFFFFFFFFu, 0u}) {
    SCOPED_TRACE(change);
    TavrinMosaicDirtyTileClassifier c(0);
    (void)c.classify(plan, change - 1, {{t, sig(1)}}, {}, {}, {});
    EXPECT_TRUE(c.classify(plan, change, {{t, sig(2)}}, {}, {}, {}).decisions[0].isDirty);
    EXPECT_TRUE(c.classify(plan, change + 1, {{t, sig(2)}}, {}, {}, {}).decisions[0].isDirty);
    EXPECT_TRUE(c.classify(plan, change + 2, {{t, sig(2)}}, {}, {}, {}).decisions[0].isDirty);
    EXPECT_FALSE(c.classify(plan, change + 3, {{t, sig(2)}}, {}, {}, {}).decisions[0].isDirty);
  }
}

TEST_F(ClassifierTest, HoldsNeitherStartWhenDeferredNorOutliveTheTextSensitiveFlag) {
  TavrinMosaicTileID t("t"), mover("m");
  auto deferrable = [&](bool textSensitive) {
    return makePlan(planID, 1, {{"t", TavrinMosaicSemanticClass::background, TavrinMosaicTilePriority::periodicRefresh, textSensitive},
                                {"m", TavrinMosaicSemanticClass::video, TavrinMosaicTilePriority::focusedContent}});
  };
  (void)run(deferrable(true), 1, {{t, sig(1)}, {mover, sig(1)}});
  auto deferred = run(deferrable(true), 2, {{t, sig(2)}, {mover, sig(2)}});
  EXPECT_FALSE(decision(deferred, "t").isDirty);
  auto released = run(deferrable(true), 3, {{t, sig(2)}, {mover, sig(2)}});
  EXPECT_TRUE(decision(released, "t").isDirty);  // the change itself, which now starts a hold to 5
  auto flagOff = run(deferrable(false), 4, {{t, sig(2)}, {mover, sig(2)}});
  EXPECT_FALSE(decision(flagOff, "t").isDirty);
  auto flagOn = run(deferrable(true), 5, {{t, sig(2)}, {mover, sig(2)}});
  EXPECT_FALSE(decision(flagOn, "t").isDirty);  // the hold entry went with the flag
}

TEST_F(ClassifierTest, DuplicateTileIdentifiersShareThePreviousState) {
  TavrinMosaicTileID d("d");
  auto plan = makePlan(planID, 1, {{"d"}, {"d"}});
  (void)run(plan, 1, {{d, sig(1)}});
  auto r = run(plan, 2, {{d, sig(2)}});
  ASSERT_EQ(r.decisions.size(), 2u);
  for (const auto& decisionForD : r.decisions) {
    EXPECT_EQ(decisionForD.previousVersion, 1u);
    EXPECT_EQ(decisionForD.nextVersion, 2u);
  }
  EXPECT_EQ(r.summary.dirtyTileIDs, std::vector{d});
}

}  // namespace
