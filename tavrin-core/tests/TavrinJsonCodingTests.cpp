#include "platform/foundation/Json.hpp"
#include "tavrin-core/TavrinJsonCoding.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "tavrin-core/TavrinGeometry.hpp"

namespace {

using platform::foundation::Json;
using platform::foundation::JsonDecodingError;

TEST(TavrinJsonCodingTest, SingleCaseObjectNeedsExactlyOneKnownKey) {
  constexpr std::string_view names[] = {"app", "desktop", "custom"};
  struct Row {
    const char* json;
    const char* expected;  // nullptr: fails with the key-count sentence
  };
  const Row rows[] = {
      {R"({"desktop":{}})", "desktop"},
      {R"({"desktop":{"x":1},"other":2})", "desktop"},
      {R"({})", nullptr},
      {R"({"app":{},"custom":{}})", nullptr},
      {R"({"Desktop":{}})", nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.json);
    if (row.expected) {
      EXPECT_EQ(tavrin::decodeSingleCaseKey(Json::parse(row.json), names).first, row.expected);
    } else {
      try {
        (void)tavrin::decodeSingleCaseKey(Json::parse(row.json), names);
        ADD_FAILURE() << "decoded";
      } catch (const JsonDecodingError& e) {
        EXPECT_EQ(e.description(), "Invalid number of keys found, expected one.");
      }
    }
  }
  EXPECT_THROW((void)tavrin::decodeSingleCaseKey(Json::parse(R"({"app":null})"), names), JsonDecodingError);
  EXPECT_THROW((void)tavrin::decodeSingleCaseKey(Json::parse(R"({"app":1})"), names), JsonDecodingError);
  EXPECT_THROW((void)tavrin::decodeSingleCaseKey(Json::parse(R"(["app"])"), names), JsonDecodingError);
  EXPECT_EQ(tavrin::singleCaseObject("custom").dump(), R"({"custom":{}})");
}

TEST(TavrinGeometryTest, ArraysOfFiniteNumbers) {
  tavrin::Rect frame{{10, 20.5}, {640, 480}};
  EXPECT_EQ(tavrin::toJson(frame).dump(), "[[10.0,20.5],[640.0,480.0]]");
  EXPECT_EQ(tavrin::rectFromJson(tavrin::toJson(frame), "frame"), frame);
  EXPECT_EQ(tavrin::sizeFromJson(Json::parse("[3, 4]"), "size"), (tavrin::Size{3, 4}));
  EXPECT_EQ(tavrin::pointFromJson(Json::parse("[1, 2]"), "p"), (tavrin::Point{1, 2}));
  for (const char* bad : {"[1]", "{\"x\":1,\"y\":2}", "[1,\"2\"]", "[1,null]", "[[1,2]]", "[[1,2],[3]]"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW((void)tavrin::rectFromJson(Json::parse(bad), "frame"), JsonDecodingError);
  }
  EXPECT_THROW((void)tavrin::toJson(tavrin::Size{std::nan(""), 1}), tavrin::JsonEncodingError);
  EXPECT_THROW((void)tavrin::toJson(tavrin::Point{0, std::numeric_limits<double>::infinity()}),
               tavrin::JsonEncodingError);
}

TEST(TavrinGeometryTest, RectEqualityAndHashUseTheStandardisedRectangle) {
  tavrin::Rect flipped{{100, 100}, {-50, -20}};
  tavrin::Rect plain{{50, 80}, {50, 20}};
  EXPECT_EQ(flipped, plain);
  EXPECT_EQ(tavrin::hashValue(flipped), tavrin::hashValue(plain));
  EXPECT_NE(plain, (tavrin::Rect{{50, 80}, {50, 21}}));
}

}  // namespace
