#include <gtest/gtest.h>

#include <cmath>

#include "platform/foundation/Json.hpp"
#include "tavrin-input/TavrinMouseEvent.hpp"
#include "tavrin-input/TavrinScrollEvent.hpp"

using namespace tavrin::input;
using platform::foundation::Json;
using platform::foundation::JsonDecodingError;
using P = TavrinScrollPhase;

namespace {

TavrinMouseEvent pointerMouse() {
  return TavrinMouseEvent{TavrinMouseButton::right, {0.5, 0.25}, 2, TavrinModifierFlags(0x2), 0.75, std::nullopt, 3.0};
}

TavrinScrollEvent scroll(P phase, P momentum, std::optional<tavrin::Point> location = tavrin::Point{1, 1},
                         double dx = 1, double dy = 2, double t = 10) {
  return TavrinScrollEvent{dx, dy, location, phase, momentum, TavrinModifierFlags(), true, t};
}

}  // namespace

TEST(TavrinMouseEventTest, JsonFormAndOptionalStylus) {
  auto m = pointerMouse();
  EXPECT_EQ(m.toJson().dump(),
            R"({"button":1,"location":[0.5,0.25],"clickCount":2,"modifiers":2,"pressure":0.75,"timestamp":3.0})");
  EXPECT_EQ(TavrinMouseEvent::fromJson(m.toJson()), m);

  m.stylus = TavrinStylusEvent{0.5, 1.0, 0.1, -0.1, std::nullopt, 0.2, false};
  auto back = TavrinMouseEvent::fromJson(m.toJson());
  EXPECT_EQ(back, m);

  Json j = pointerMouse().toJson();
  j["stylus"] = nullptr;
  EXPECT_FALSE(TavrinMouseEvent::fromJson(j).stylus.has_value());
  j.erase("pressure");
  EXPECT_THROW((void)TavrinMouseEvent::fromJson(j), JsonDecodingError);
  Json objectPoint = pointerMouse().toJson();
  objectPoint["location"] = Json::parse(R"({"x":0.5,"y":0.25})");
  EXPECT_THROW((void)TavrinMouseEvent::fromJson(objectPoint), JsonDecodingError);
}

TEST(TavrinScrollEventTest, JsonRequiresPhasesAndPrecisionAndOmitsAbsentLocation) {
  auto s = scroll(P::changed, P::none, std::nullopt);
  Json j = s.toJson();
  EXPECT_FALSE(j.contains("location"));
  EXPECT_EQ(TavrinScrollEvent::fromJson(j), s);
  for (const char* key : {"momentumPhase", "isPrecise", "deltaX", "timestamp"}) {
    SCOPED_TRACE(key);
    Json missing = j;
    missing.erase(key);
    EXPECT_THROW((void)TavrinScrollEvent::fromJson(missing), JsonDecodingError);
  }
  Json badPhase = j;
  badPhase["phase"] = 6;
  EXPECT_THROW((void)TavrinScrollEvent::fromJson(badPhase), JsonDecodingError);
}

TEST(TavrinGestureEventsTest, MagnifyAndRotateDifferOnlyInTheirValueKey) {
  TavrinMagnifyEvent m{0.5, tavrin::Point{1, 2}, P::changed, TavrinModifierFlags(), 4};
  TavrinRotateEvent r{0.5, tavrin::Point{1, 2}, P::changed, TavrinModifierFlags(), 4};
  Json mj = m.toJson();
  Json rj = r.toJson();
  EXPECT_EQ(mj.begin().key(), "magnification");
  EXPECT_EQ(rj.begin().key(), "rotation");
  mj.erase("magnification");
  rj.erase("rotation");
  EXPECT_EQ(mj, rj);
  EXPECT_EQ(TavrinMagnifyEvent::fromJson(m.toJson()), m);
  EXPECT_EQ(TavrinRotateEvent::fromJson(r.toJson()), r);
  TavrinSwipeEvent s{1, -1, std::nullopt, P::began, TavrinModifierFlags(8), 5};
  EXPECT_EQ(TavrinSwipeEvent::fromJson(s.toJson()), s);
}

TEST(TavrinScrollEventTest, PhaseRules) {
  struct Row {
    P phase, momentum;
    bool boundary, native, mergeable;
  } rows[] = {
      {P::began, P::none, true, true, false},      {P::changed, P::ended, true, true, false},
      {P::none, P::cancelled, true, true, false},  {P::changed, P::changed, false, true, true},
      {P::none, P::none, false, false, false},     {P::mayBegin, P::none, false, true, false},
      {P::changed, P::none, false, true, true},    {P::none, P::changed, false, true, true},
      {P::changed, P::mayBegin, false, true, true}, {P::mayBegin, P::changed, false, true, true},
      {P::mayBegin, P::mayBegin, false, true, false}, {P::none, P::mayBegin, false, true, false},
      {P::ended, P::none, true, true, false},      {P::changed, P::began, true, true, false},
      {P::none, P::ended, true, true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << rawValue(row.phase) << "/" << rawValue(row.momentum));
    auto s = scroll(row.phase, row.momentum);
    EXPECT_EQ(s.isBoundaryScrollEvent(), row.boundary);
    EXPECT_EQ(s.hasNativeScrollMetadata(), row.native);
    EXPECT_EQ(s.isMergeableNativeContinuousScrollEvent(), row.mergeable);
  }
}

TEST(TavrinScrollEventTest, MergingSumsDeltasAndTakesTheLaterPhasesAndTime) {
  auto a = scroll(P::changed, P::none, tavrin::Point{1, 1}, 1, 2, 10);
  auto b = scroll(P::none, P::changed, tavrin::Point{1, 1}, 3, 4, 11);
  auto merged = a.mergedWithCompatibleNativeContinuousScrollEvent(b);
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->deltaX, 4);
  EXPECT_EQ(merged->deltaY, 6);
  EXPECT_EQ(merged->phase, P::none);
  EXPECT_EQ(merged->momentumPhase, P::changed);
  EXPECT_EQ(merged->timestamp, 11);
  EXPECT_TRUE(merged->isMergeableNativeContinuousScrollEvent());

  auto noLocationA = scroll(P::changed, P::none, std::nullopt);
  auto noLocationB = scroll(P::changed, P::none, std::nullopt);
  EXPECT_TRUE(noLocationA.mergedWithCompatibleNativeContinuousScrollEvent(noLocationB));

  auto otherModifiers = b;
  otherModifiers.modifiers = TavrinModifierFlags(1);
  auto imprecise = b;
  imprecise.isPrecise = false;
  auto nan = scroll(P::changed, P::none, tavrin::Point{NAN, 0});
  auto boundary = scroll(P::ended, P::none);
  struct Row {
    const char* name;
    TavrinScrollEvent first, second;
  } refused[] = {
      {"location against none", a, noLocationB},
      {"different modifiers", a, otherModifiers},
      {"different precision", a, imprecise},
      {"NaN location with itself", nan, nan},
      {"boundary second", a, boundary},
      {"boundary first", boundary, a},
  };
  for (const auto& row : refused) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(row.first.mergedWithCompatibleNativeContinuousScrollEvent(row.second));
  }
}
