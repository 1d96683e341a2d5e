#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/foundation/Json.hpp"
#include "tavrin-input/TavrinResizeEvent.hpp"

using namespace tavrin::input;
using platform::foundation::Json;
using platform::foundation::JsonDecodingError;

TEST(TavrinResizeEventTest, PixelSizeIsDerivedUnroundedAndDecodedAsWritten) {
  TavrinResizeEvent a(7, {800, 600}, 2, 1);
  EXPECT_EQ(a.pixelSize(), (tavrin::Size{1600, 1200}));
  TavrinResizeEvent b(7, {333, 333}, 1.5, 1);
  EXPECT_EQ(b.pixelSize(), (tavrin::Size{499.5, 499.5}));

  Json j = a.toJson();
  EXPECT_EQ(j.dump(), R"({"windowID":7,"newSize":[800.0,600.0],"scaleFactor":2.0,"pixelSize":[1600.0,1200.0],"timestamp":1.0})");
  j["pixelSize"] = Json::array({10, 20});
  auto decoded = TavrinResizeEvent::fromJson(j);
  EXPECT_EQ(decoded.pixelSize(), (tavrin::Size{10, 20}));
  EXPECT_EQ(decoded.toJson()["pixelSize"], Json::array({10.0, 20.0}));
  EXPECT_NE(decoded, a);

  j.erase("pixelSize");
  EXPECT_THROW((void)TavrinResizeEvent::fromJson(j), JsonDecodingError);
}

TEST(TavrinResizeEventTest, RelativeScaleIsClampedByTheInitializerOnly) {
  struct Row {
    double given, stored;
  } rows[] = {{0, 0.01}, {0.5, 0.5}, {1.7, 1.0}, {NAN, 0.01}, {std::numeric_limits<double>::infinity(), 1.0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.given);
    TavrinRelativeResizeEvent e(1, 1.5, row.given, {100, 100}, 0, 0, 1);
    EXPECT_EQ(e.relativeScale(), row.stored);
  }
  Json j = TavrinRelativeResizeEvent(1, 1.5, 0.5, {100, 100}, 10, 20, 1).toJson();
  j["relativeScale"] = 0;
  EXPECT_EQ(TavrinRelativeResizeEvent::fromJson(j).relativeScale(), 0);
}

TEST(TavrinResizeEventTest, WindowIdentifierMustFitThirtyTwoBits) {
  TavrinPixelResizeEvent p{9, 640, 480, 2};
  EXPECT_EQ(TavrinPixelResizeEvent::fromJson(p.toJson()), p);
  for (const char* id : {"4294967296", "-1", "1.5", "\"1\""}) {
    SCOPED_TRACE(id);
    Json j = p.toJson();
    j["windowID"] = Json::parse(id);
    EXPECT_THROW((void)TavrinPixelResizeEvent::fromJson(j), JsonDecodingError);
  }
  Json negative = p.toJson();
  negative["pixelWidth"] = -5;
  EXPECT_EQ(TavrinPixelResizeEvent::fromJson(negative).pixelWidth, -5);
}
