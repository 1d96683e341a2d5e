#include <gtest/gtest.h>

#include <cmath>
#include <unordered_set>

#include "platform/foundation/Json.hpp"
#include "tavrin-core/TavrinJsonCoding.hpp"
#include "tavrin-input/TavrinKeyEvent.hpp"

using namespace tavrin::input;
using platform::foundation::Json;
using platform::foundation::JsonDecodingError;

namespace {
TavrinKeyEvent keyEvent(std::uint16_t code = 4) {
  return TavrinKeyEvent{code, std::nullopt, std::nullopt, TavrinModifierFlags(0x10), false, 12.5};
}
}  // namespace

TEST(TavrinKeyEventTest, WritesOnlyPresentTextsAndReadsBackEqual) {
  auto e = keyEvent();
  Json j = e.toJson();
  EXPECT_EQ(j.dump(), R"({"keyCode":4,"modifiers":16,"isRepeat":false,"timestamp":12.5})");
  EXPECT_EQ(TavrinKeyEvent::fromJson(j), e);

  e.characters = "h";
  e.charactersIgnoringModifiers = "H";
  EXPECT_EQ(e.toJson().dump(),
            R"({"keyCode":4,"characters":"h","charactersIgnoringModifiers":"H","modifiers":16,"isRepeat":false,"timestamp":12.5})");
  EXPECT_EQ(TavrinKeyEvent::fromJson(e.toJson()), e);
}

TEST(TavrinKeyEventTest, StrictDecoding) {
  struct Row {
    const char* name;
    const char* json;
    bool ok;
  } rows[] = {
      {"complete", R"({"keyCode":1,"modifiers":0,"isRepeat":true,"timestamp":1})", true},
      {"null texts read absent", R"({"keyCode":1,"characters":null,"modifiers":0,"isRepeat":true,"timestamp":1})", true},
      {"unknown keys ignored", R"({"keyCode":1,"modifiers":0,"isRepeat":true,"timestamp":1,"x":2})", true},
      {"no isRepeat", R"({"keyCode":1,"modifiers":0,"timestamp":1})", false},
      {"null timestamp", R"({"keyCode":1,"modifiers":0,"isRepeat":true,"timestamp":null})", false},
      {"keyCode 65536", R"({"keyCode":65536,"modifiers":0,"isRepeat":true,"timestamp":1})", false},
      {"keyCode -1", R"({"keyCode":-1,"modifiers":0,"isRepeat":true,"timestamp":1})", false},
      {"isRepeat as number", R"({"keyCode":1,"modifiers":0,"isRepeat":1,"timestamp":1})", false},
      {"characters as number", R"({"keyCode":1,"characters":5,"modifiers":0,"isRepeat":true,"timestamp":1})", false},
      {"not an object", R"([1])", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.ok) EXPECT_NO_THROW((void)TavrinKeyEvent::fromJson(Json::parse(row.json)));
    else EXPECT_THROW((void)TavrinKeyEvent::fromJson(Json::parse(row.json)), JsonDecodingError);
  }
  EXPECT_FALSE(TavrinKeyEvent::fromJson(Json::parse(rows[0].json)).characters.has_value());
}

TEST(TavrinKeyEventTest, FallbackKeyCodeEqualityAndHashing) {
  EXPECT_TRUE(keyEvent(65535).usesUnicodeScalarFallback());
  EXPECT_FALSE(keyEvent(65534).usesUnicodeScalarFallback());

  auto repeat = keyEvent();
  repeat.isRepeat = true;
  EXPECT_NE(repeat, keyEvent());
  auto empty = keyEvent();
  empty.characters = "";
  EXPECT_NE(empty, keyEvent());
  EXPECT_NE(std::hash<TavrinKeyEvent>{}(empty), std::hash<TavrinKeyEvent>{}(keyEvent()));
  std::unordered_set<TavrinKeyEvent> set{keyEvent(), keyEvent(), repeat};
  EXPECT_EQ(set.size(), 2u);
}

TEST(TavrinKeyEventTest, NonFiniteTimestampIsNotWritten) {
  auto e = keyEvent();
  e.timestamp = NAN;
  EXPECT_THROW((void)e.toJson(), tavrin::JsonEncodingError);
}
