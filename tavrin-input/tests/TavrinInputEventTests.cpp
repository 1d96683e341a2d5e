#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/foundation/Json.hpp"
#include "tavrin-core/TavrinJsonCoding.hpp"
#include "tavrin-input/TavrinInputEvent.hpp"

using namespace tavrin::input;
using platform::foundation::Json;
using platform::foundation::JsonDecodingError;
using Case = TavrinInputEvent::Case;

namespace {

TavrinMouseEvent mouseAt(double t) {
  return TavrinMouseEvent{TavrinMouseButton::left, {1, 2}, 1, TavrinModifierFlags(), 1, std::nullopt, t};
}
TavrinKeyEvent keyAt(double t) { return TavrinKeyEvent{3, "a", "a", TavrinModifierFlags(), false, t}; }

std::string decodeError(const char* json) {
  try {
    (void)TavrinInputEvent::fromJson(Json::parse(json));
  } catch (const JsonDecodingError& e) {
    return e.description();
  }
  return "decoded";
}

}  // namespace

TEST(TavrinInputEventTest, EveryCaseRoundTripsThroughJson) {
  const TavrinInputEvent events[] = {
      TavrinInputEvent::keyDown(keyAt(1)),
      TavrinInputEvent::keyUp(keyAt(2)),
      TavrinInputEvent::flagsChanged(TavrinModifierFlags(0x12)),
      TavrinInputEvent::hostSystemAction({TavrinHostSystemAction::missionControl, keyAt(3)}),
      *TavrinInputEvent::mouse(Case::otherMouseDragged, mouseAt(4)),
      TavrinInputEvent::pointerSampleBatch(
          {TavrinPointerSampleBatchPhase::moved, TavrinMouseButton::left, {}, 0, true,
           {{{1, 1}, 0.5, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, true}, 5}}, 5}),
      TavrinInputEvent::scrollWheel({1, 2, std::nullopt, TavrinScrollPhase::changed, TavrinScrollPhase::none, {}, true, 6}),
      TavrinInputEvent::magnify({0.1, tavrin::Point{1, 1}, TavrinScrollPhase::began, {}, 7}),
      TavrinInputEvent::rotate({0.2, std::nullopt, TavrinScrollPhase::ended, {}, 8}),
      TavrinInputEvent::swipe({1, 0, std::nullopt, TavrinScrollPhase::changed, {}, 9}),
      TavrinInputEvent::windowResize(TavrinResizeEvent(3, {100, 50}, 2, 10)),
      TavrinInputEvent::relativeResize(TavrinRelativeResizeEvent(3, 1.5, 0.5, {100, 50}, 0, 0, 11)),
      TavrinInputEvent::pixelResize({3, 100, 50, 12}),
      TavrinInputEvent::windowFocus(),
  };
  for (const auto& e : events) {
    SCOPED_TRACE(std::string(TavrinInputEvent::caseName(e.eventCase())));
    Json j = e.toJson();
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j.begin().key(), TavrinInputEvent::caseName(e.eventCase()));
    auto back = TavrinInputEvent::fromJson(j);
    EXPECT_EQ(back.eventCase(), e.eventCase());
    EXPECT_EQ(back.payload(), e.payload());
  }
  EXPECT_EQ(TavrinInputEvent::windowFocus().toJson().dump(), R"({"windowFocus":{}})");
  EXPECT_EQ(TavrinInputEvent::flagsChanged(TavrinModifierFlags(2)).toJson().dump(), R"({"flagsChanged":{"_0":2}})");
}

TEST(TavrinInputEventTest, ReadingNeedsExactlyOneCaseKey) {
  const std::string invalid(tavrin::invalidNumberOfKeysDescription);
  EXPECT_EQ(invalid, "Invalid number of keys found, expected one.");
  const char* keyPayload = R"({"keyCode":1,"modifiers":0,"isRepeat":false,"timestamp":1})";
  std::string both = std::string(R"({"keyDown":{"_0":)") + keyPayload + R"(},"keyUp":{"_0":)" + keyPayload + "}}";
  EXPECT_EQ(decodeError(both.c_str()), invalid);
  EXPECT_EQ(decodeError("{}"), invalid);
  EXPECT_EQ(decodeError(R"({"windowFocus":{},"wat":1})"), "decoded");

  std::string withStranger =
      R"({"mouseMoved":{"_0":{"button":0,"location":[0,0],"clickCount":0,"modifiers":0,"pressure":0,"timestamp":1}},"bogus":{}})";
  EXPECT_EQ(TavrinInputEvent::fromJson(Json::parse(withStranger)).eventCase(), Case::mouseMoved);

  struct Row {
    const char* name;
    const char* json;
    bool ok;
  } rows[] = {
      {"payload without _0", R"({"keyDown":{}})", false},
      {"windowFocus with _0", R"({"windowFocus":{"_0":1}})", true},
      {"windowFocus null", R"({"windowFocus":null})", false},
      {"windowFocus number", R"({"windowFocus":3})", false},
      {"not an object", R"([])", false},
      {"bad payload", R"({"flagsChanged":{"_0":-1}})", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(decodeError(row.json) == "decoded", row.ok);
  }
}

TEST(TavrinInputEventTest, TimestampComesFromThePayloadOrTheClock) {
  EXPECT_EQ(TavrinInputEvent::mouseMoved(mouseAt(42)).timestamp(), 42);
  EXPECT_EQ(TavrinInputEvent::pixelResize({1, 1, 1, 43}).timestamp(), 43);
  EXPECT_EQ(TavrinInputEvent::windowResize(TavrinResizeEvent(1, {1, 1}, 1, 44)).timestamp(), 44);

  auto flags = TavrinInputEvent::flagsChanged(TavrinModifierFlags());
  auto host = TavrinInputEvent::hostSystemAction({TavrinHostSystemAction::spaceLeft, keyAt(5)});
  double first = flags.timestamp();
  EXPECT_GT(first, 7e8);  // seconds since 2001, well past 2023
  EXPECT_GT(host.timestamp(), 7e8);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  double second = flags.timestamp();
  EXPECT_GE(second - first, 0.04);
  EXPECT_LT(second - first, 5.0);
}
