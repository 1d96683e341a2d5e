#include "tavrin-media/TavrinStreamGeometry.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

using namespace tavrin::media;
using tavrin::Size;
using G = TavrinStreamGeometry;
using Max = std::optional<std::int64_t>;

TEST(TavrinStreamGeometryTest, ResolveExamples) {
  struct Row {
    const char* name;
    Size logical;
    double scaleFactor, streamScale;
    Max maxW, maxH;
    bool disableCap;
    Size expectedLogical, expectedDisplay, expectedEncoded;
    double expectedFactor, expectedRequested, expectedResolved;
  };
  const Row rows[] = {
      {"retina laptop", {1440, 900}, 2, 1, {}, {}, false, {1440, 900}, {2880, 1792}, {2880, 1792}, (2 + 1792.0 / 900) / 2, 1, 1},
      {"encoder limits", {1440, 900}, 2, 1, 1920, 1080, false, {1440, 900}, {2880, 1792}, {1728, 1072},
       (2 + 1792.0 / 900) / 2, 1, 1080.0 / 1792},
      {"three quarters", {1512, 982}, 2, 0.75, {}, {}, false, {1512, 982}, {3024, 1952}, {2256, 1456},
       (2 + 1952.0 / 982) / 2, 0.75, 0.75},
      {"4K limits", {3024, 1964}, 2, 1, 4096, 4096, false, {3024, 1964}, {6048, 3920}, {4064, 2640},
       (2 + 3920.0 / 1964) / 2, 1, 4096.0 / 6048},
      {"cap disabled", {3024, 1964}, 2, 1, 4096, 4096, true, {3024, 1964}, {6048, 3920}, {6048, 3920},
       (2 + 3920.0 / 1964) / 2, 1, 1},
      {"oversized", {20000, 900}, 9, 1, {}, {}, false, {16384, 900}, {16384, 7200}, {16384, 7200}, 4.5, 1, 1},
      {"tiny scales", {1440, 900}, 0.5, 0.05, {}, {}, false, {1440, 900}, {1440, 896}, {128, 80}, 1, 0.1, 0.1},
      {"zero width", {0, 900}, 3, 1, {}, {}, false, {0, 0}, {0, 0}, {0, 0}, 3, 1, 1},
      {"non-positive maxima count as absent", {1440, 900}, 2, 1, 0, -5, false, {1440, 900}, {2880, 1792}, {2880, 1792},
       (2 + 1792.0 / 900) / 2, 1, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto g = G::resolve(row.logical, row.scaleFactor, row.streamScale, row.maxW, row.maxH, row.disableCap);
    EXPECT_EQ(g.logicalSize, row.expectedLogical);
    EXPECT_EQ(g.displayPixelSize, row.expectedDisplay);
    EXPECT_EQ(g.encodedPixelSize, row.expectedEncoded);
    EXPECT_DOUBLE_EQ(g.displayScaleFactor, row.expectedFactor);
    EXPECT_DOUBLE_EQ(g.requestedStreamScale, row.expectedRequested);
    EXPECT_DOUBLE_EQ(g.resolvedStreamScale, row.expectedResolved);
  }
  auto odd = G::resolve({1440, 900}, std::numeric_limits<double>::infinity(), std::nan(""));
  EXPECT_EQ(odd.displayScaleFactor, 1);
  EXPECT_EQ(odd.requestedStreamScale, 1);
}

TEST(TavrinStreamGeometryTest, ResolveEncodedPlan) {
  auto half = G::resolveEncodedPlan({2880, 1800}, 0.5);
  EXPECT_EQ(half.displayPixelSize, (Size{2880, 1792}));
  EXPECT_EQ(half.encodedPixelSize, (Size{1440, 896}));
  EXPECT_EQ(half.resolvedStreamScale, 0.5);
  EXPECT_EQ(half.logicalSize, (Size{0, 0}));
  EXPECT_EQ(half.displayScaleFactor, 1);
  auto limited = G::resolveEncodedPlan({2880, 1800}, 1.0, 1000);
  EXPECT_DOUBLE_EQ(limited.resolvedStreamScale, 1000.0 / 2880);
  EXPECT_EQ(limited.encodedPixelSize, (Size{976, 608}));
}

TEST(TavrinStreamGeometryTest, DimensionRulesAndClamps) {
  struct Row {
    double in;
    double logical;
    std::int64_t aligned;
  };
  const Row rows[] = {
      {1441.7, 1440, 1440}, {899, 898, 896}, {1, 2, 16}, {20000, 16384, 16384}, {1800, 1800, 1792},
      {1735.7, 1734, 1728}, {8, 8, 16},      {-3, 2, 16}, {std::nan(""), 2, 16}, {std::numeric_limits<double>::infinity(), 2, 16},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(G::alignedEncodedDimension(row.in), row.aligned);
    if (row.in > 0) {
      EXPECT_EQ(G::normalizedLogicalSize({row.in, 100}).width, row.logical);
    }
  }
  EXPECT_EQ(G::normalizedLogicalSize({std::nan(""), 100}), (Size{0, 0}));
  EXPECT_EQ(G::alignedEncodedSize({100, 0}), (Size{0, 0}));
  EXPECT_EQ(G::clampedDisplayScaleFactor(std::nullopt), 1);
  EXPECT_EQ(G::clampedDisplayScaleFactor(0.5), 1);
  EXPECT_EQ(G::clampedDisplayScaleFactor(2), 2);
  EXPECT_EQ(G::clampedDisplayScaleFactor(100), 8);
  EXPECT_EQ(G::clampedDisplayScaleFactor(std::numeric_limits<double>::infinity()), 1);
  EXPECT_EQ(G::clampStreamScale(0.01), 0.1);
  EXPECT_EQ(G::clampStreamScale(3), 1);
  EXPECT_EQ(G::clampStreamScale(-1), 1);
}

TEST(TavrinStreamGeometryTest, DesktopContracts) {
  auto id = platform::foundation::UUID::random();
  auto c = DesktopGeometryContract::make(id, "", 0, {1441, 901}, 100, 0.5, {1800, 1000}, 0.01, 7, {1735.7, 1080},
                                         -3, 99999, true);
  EXPECT_EQ(c.contractID, id);
  EXPECT_EQ(c.sceneIdentity, std::nullopt);
  EXPECT_EQ(c.refreshTargetHz, 1);
  EXPECT_EQ(c.logicalSize, (Size{1440, 900}));
  EXPECT_EQ(c.requestedDisplayScaleFactor, 8);
  EXPECT_EQ(c.acceptedDisplayScaleFactor, 1);
  EXPECT_EQ(c.displayPixelSize, (Size{1792, 992}));
  EXPECT_EQ(c.requestedStreamScale, 0.1);
  EXPECT_EQ(c.resolvedStreamScale, 1);
  EXPECT_EQ(c.encodedPixelSize, (Size{1728, 1072}));
  EXPECT_EQ(c.encoderMaxWidth, -3);
  EXPECT_EQ(c.identity(), DesktopGeometryIdentity({1440, 900}, {1792, 992}, {1728, 1072}, true));
  EXPECT_NE(DesktopGeometryContract::make(std::nullopt, " scene ", {}, {}, {}, 1, {}, 1, 1, {}, {}, {}, false).contractID,
            DesktopGeometryContract::make(std::nullopt, " scene ", {}, {}, {}, 1, {}, 1, 1, {}, {}, {}, false).contractID);
  EXPECT_EQ(DesktopGeometryContract::make(id, " scene ", {}, {}, {}, 1, {}, 1, 1, {}, {}, {}, false).sceneIdentity, " scene ");

  auto resolved = DesktopGeometryContract::resolving(id, "main", 120, {1440, 900}, std::nullopt, 1, 1920, 1080);
  EXPECT_EQ(resolved.requestedDisplayScaleFactor, std::nullopt);
  EXPECT_EQ(resolved.acceptedDisplayScaleFactor, 1);
  EXPECT_EQ(resolved.displayPixelSize, (Size{1440, 896}));
  auto tiny = DesktopGeometryContract::resolving(id, {}, {}, {1440, 900}, 2.0, 1, 16, 16);
  EXPECT_EQ(tiny.resolvedStreamScale, 0.1);  // recorded at the floor, though the geometry used less
  EXPECT_EQ(tiny.encodedPixelSize, (Size{16, 16}));
}

TEST(TavrinStreamGeometryTest, CadenceTargets) {
  EXPECT_EQ(TavrinStreamCadenceTarget(0, 500, TavrinStreamLatencyMode::smoothest),
            TavrinStreamCadenceTarget(1, 240, TavrinStreamLatencyMode::smoothest, 4));
  TavrinStreamCadenceTarget balanced(120, std::nullopt, TavrinStreamLatencyMode::balanced);
  EXPECT_EQ(balanced.displayFPS, 120);
  EXPECT_EQ(balanced.playoutDelayFrames, 2);
  EXPECT_DOUBLE_EQ(balanced.sourceFrameBudgetMs(), 1000.0 / 120);
  EXPECT_EQ(TavrinStreamCadenceTarget(120, std::nullopt, TavrinStreamLatencyMode::balanced, 9).playoutDelayFrames, 4);
  EXPECT_EQ(TavrinStreamCadenceTarget(120, std::nullopt, TavrinStreamLatencyMode::balanced, -3).playoutDelayFrames, 0);
  EXPECT_EQ(TavrinStreamCadenceTarget(60).playoutDelayFrames, 0);
  EXPECT_EQ(TavrinStreamCadenceTarget(60).latencyMode, TavrinStreamLatencyMode::lowestLatency);
  EXPECT_DOUBLE_EQ(TavrinStreamCadenceTarget(1).sourceFrameBudgetMs(), 1000.0);
}

}  // namespace
