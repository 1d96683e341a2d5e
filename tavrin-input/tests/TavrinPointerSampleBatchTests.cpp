#include <gtest/gtest.h>

#include "platform/foundation/Json.hpp"
#include "tavrin-input/TavrinPointerSampleBatch.hpp"

using namespace tavrin::input;
using platform::foundation::Json;
using platform::foundation::JsonDecodingError;

namespace {

TavrinStylusEvent samplePen() { return TavrinStylusEvent{1.0, 2.0, 0.5, -0.5, std::nullopt, std::nullopt, false}; }

TavrinPointerSample sample(double x, double y, double t) { return TavrinPointerSample{{x, y}, 0.5, samplePen(), t}; }

TavrinPointerSampleBatch batch(TavrinPointerSampleBatchPhase phase, std::vector<TavrinPointerSample> samples) {
  return TavrinPointerSampleBatch{phase, TavrinMouseButton::left, TavrinModifierFlags(), 1, true, std::move(samples), 5};
}

}  // namespace

TEST(TavrinPointerSampleBatchTest, HoverAndLastLocation) {
  EXPECT_TRUE(batch(TavrinPointerSampleBatchPhase::hover, {}).isHover());
  EXPECT_FALSE(batch(TavrinPointerSampleBatchPhase::moved, {}).isHover());
  EXPECT_FALSE(batch(TavrinPointerSampleBatchPhase::moved, {}).lastLocation());
  auto b = batch(TavrinPointerSampleBatchPhase::moved, {sample(9, 9, 1), sample(3, 4, 2)});
  EXPECT_EQ(b.lastLocation(), (tavrin::Point{3, 4}));
}

TEST(TavrinPointerSampleBatchTest, JsonRoundTripKeepsOrder) {
  auto b = batch(TavrinPointerSampleBatchPhase::moved, {sample(2, 2, 2), sample(1, 1, 1)});
  auto back = TavrinPointerSampleBatch::fromJson(b.toJson());
  EXPECT_EQ(back, b);
  auto reversed = b;
  std::swap(reversed.samples[0], reversed.samples[1]);
  EXPECT_NE(reversed, b);
  EXPECT_EQ(back.samples[0].timestamp, 2);
}

TEST(TavrinStylusEventTest, OptionalAnglesAreOmittedAndReadAbsent) {
  Json j = samplePen().toJson();
  EXPECT_FALSE(j.contains("rollAngle"));
  EXPECT_FALSE(j.contains("zOffset"));
  j["rollAngle"] = nullptr;
  auto s = TavrinStylusEvent::fromJson(j);
  EXPECT_FALSE(s.rollAngle);
  j.erase("isHovering");
  EXPECT_THROW((void)TavrinStylusEvent::fromJson(j), JsonDecodingError);
}

TEST(TavrinPointerSampleBatchTest, StrictDecoding) {
  Json good = batch(TavrinPointerSampleBatchPhase::moved, {sample(1, 1, 1)}).toJson();
  EXPECT_EQ(TavrinPointerSampleBatch::fromJson(good).phase, TavrinPointerSampleBatchPhase::moved);
  struct Row {
    const char* name;
    Json json;
  } rows[] = {
      {"phase 5", [&] { Json j = good; j["phase"] = 5; return j; }()},
      {"sample without stylus", [&] { Json j = good; j["samples"][0].erase("stylus"); return j; }()},
      {"samples not an array", [&] { Json j = good; j["samples"] = Json::object(); return j; }()},
      {"missing isButtonPressed", [&] { Json j = good; j.erase("isButtonPressed"); return j; }()},
      {"null timestamp", [&] { Json j = good; j["timestamp"] = nullptr; return j; }()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_THROW((void)TavrinPointerSampleBatch::fromJson(row.json), JsonDecodingError);
  }
  EXPECT_EQ(pointerSampleBatchPhaseFromRawValue(4), TavrinPointerSampleBatchPhase::cancelled);
  EXPECT_EQ(pointerSampleBatchPhaseFromRawValue(5), std::nullopt);
}
