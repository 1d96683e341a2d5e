#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "tavrin-input/TavrinContinuousInputBatch.hpp"
#include "tavrin-input/TavrinInputEvent.hpp"
#include "tavrin-input/TavrinInputEventValidator.hpp"

using namespace tavrin::input;
namespace V = TavrinInputEventValidator;
using Case = TavrinInputEvent::Case;

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

TavrinKeyEvent validKey() { return TavrinKeyEvent{1, "a", std::nullopt, {}, false, 100}; }
TavrinStylusEvent validPen() { return TavrinStylusEvent{1, 1, 1, 1, 1, 0.5, false}; }
TavrinMouseEvent validMouse() { return TavrinMouseEvent{TavrinMouseButton::left, {1, 1}, 1, {}, 0.5, validPen(), 100}; }
TavrinPointerSample validSample() { return TavrinPointerSample{{1, 1}, 0.5, validPen(), 100}; }
TavrinPointerSampleBatch validPointerBatch(std::size_t n) {
  return TavrinPointerSampleBatch{TavrinPointerSampleBatchPhase::moved, TavrinMouseButton::left, {}, 1, true,
                                  std::vector<TavrinPointerSample>(n, validSample()), 100};
}

struct Row {
  const char* name;
  TavrinInputEvent event;
  bool valid;
};

template <typename F>
Row keyRow(const char* name, bool valid, F change) {
  auto k = validKey();
  change(k);
  return {name, TavrinInputEvent::keyDown(k), valid};
}
template <typename F>
Row mouseRow(const char* name, bool valid, F change) {
  auto m = validMouse();
  change(m);
  return {name, TavrinInputEvent::mouseMoved(m), valid};
}

}  // namespace

TEST(TavrinInputEventValidatorTest, EventRules) {
  const double justAbove1e12 = std::nextafter(1e12, kInfinity);
  const Row rows[] = {
      keyRow("valid key", true, [](auto&) {}),
      keyRow("time 1e12", true, [](auto& k) { k.timestamp = 1e12; }),
      keyRow("time above 1e12", false, [&](auto& k) { k.timestamp = justAbove1e12; }),
      keyRow("time -0", true, [](auto& k) { k.timestamp = -0.0; }),
      keyRow("time -1e-300", false, [](auto& k) { k.timestamp = -1e-300; }),
      keyRow("time NaN", false, [](auto& k) { k.timestamp = NAN; }),
      keyRow("4096 ASCII bytes", true, [](auto& k) { k.characters = std::string(4096, 'a'); }),
      keyRow("4098 bytes in 1366 characters", false, [](auto& k) {
        std::string t;
        for (int i = 0; i < 1366; ++i) t += "\xE2\x82\xAC";  // €
        k.charactersIgnoringModifiers = t;
      }),
      mouseRow("valid mouse", true, [](auto&) {}),
      mouseRow("location (16, -16)", true, [](auto& m) { m.location = {16, -16}; }),
      mouseRow("location x 16.000001", false, [](auto& m) { m.location = {16.000001, 0}; }),
      mouseRow("location infinite", false, [](auto& m) { m.location = {kInfinity, 0}; }),
      mouseRow("click count 16", true, [](auto& m) { m.clickCount = 16; }),
      mouseRow("click count 17", false, [](auto& m) { m.clickCount = 17; }),
      mouseRow("click count -1", false, [](auto& m) { m.clickCount = -1; }),
      mouseRow("pressure 1", true, [](auto& m) { m.pressure = 1; }),
      mouseRow("pressure 1.0000001", false, [](auto& m) { m.pressure = 1.0000001; }),
      mouseRow("pressure NaN", false, [](auto& m) { m.pressure = NAN; }),
      mouseRow("zOffset -0.5", false, [](auto& m) { m.stylus->zOffset = -0.5; }),
      mouseRow("zOffset absent", true, [](auto& m) { m.stylus->zOffset.reset(); }),
      mouseRow("altitude 2 pi", true, [](auto& m) { m.stylus->altitudeAngle = -6.283185307179586; }),
      mouseRow("altitude above 2 pi", false, [](auto& m) { m.stylus->altitudeAngle = 6.3; }),
      mouseRow("azimuth 8 pi", true, [](auto& m) { m.stylus->azimuthAngle = 25.132741228718345; }),
      mouseRow("roll above 8 pi", false, [](auto& m) { m.stylus->rollAngle = 25.2; }),
      mouseRow("tiltY -2.5", false, [](auto& m) { m.stylus->tiltY = -2.5; }),
      {"flags with any bits", TavrinInputEvent::flagsChanged(TavrinModifierFlags(UINT64_MAX)), true},
      {"window focus", TavrinInputEvent::windowFocus(), true},
      {"host action without fallback", TavrinInputEvent::hostSystemAction({TavrinHostSystemAction::appExpose, std::nullopt}), true},
      {"host action with bad fallback",
       TavrinInputEvent::hostSystemAction({TavrinHostSystemAction::appExpose, TavrinKeyEvent{1, {}, {}, {}, false, -1}}), false},
      {"pointer batch 0 samples", TavrinInputEvent::pointerSampleBatch(validPointerBatch(0)), false},
      {"pointer batch 16 samples", TavrinInputEvent::pointerSampleBatch(validPointerBatch(16)), true},
      {"pointer batch 17 samples", TavrinInputEvent::pointerSampleBatch(validPointerBatch(17)), false},
      {"pointer batch tiltX 2.5", TavrinInputEvent::pointerSampleBatch([] {
         auto b = validPointerBatch(3);
         b.samples[2].stylus.tiltX = 2.5;
         return b;
       }()), false},
      {"scroll 1e6", TavrinInputEvent::scrollWheel({1e6, -1e6, std::nullopt, {}, {}, {}, false, 1}), true},
      {"scroll above 1e6", TavrinInputEvent::scrollWheel({1000000.1, 0, std::nullopt, {}, {}, {}, false, 1}), false},
      {"scroll location out", TavrinInputEvent::scrollWheel({1, 1, tavrin::Point{17, 0}, {}, {}, {}, false, 1}), false},
      {"swipe NaN", TavrinInputEvent::swipe({NAN, 0, std::nullopt, {}, {}, 1}), false},
      {"magnify", TavrinInputEvent::magnify({0.5, tavrin::Point{0, 0}, {}, {}, 1}), true},
      {"rotate infinite", TavrinInputEvent::rotate({kInfinity, std::nullopt, {}, {}, 1}), false},
      {"resize 16384 x 2048", TavrinInputEvent::windowResize(TavrinResizeEvent(1, {16384, 2048}, 1, 1)), true},
      {"resize 16384 x 2049", TavrinInputEvent::windowResize(TavrinResizeEvent(1, {16384, 2049}, 1, 1)), false},
      {"resize scale 0", TavrinInputEvent::windowResize(TavrinResizeEvent(1, {100, 100}, 0, 1)), false},
      {"resize scale 8", TavrinInputEvent::windowResize(TavrinResizeEvent(1, {100, 100}, 8, 1)), true},
      {"resize window 0", TavrinInputEvent::windowResize(TavrinResizeEvent(0, {100, 100}, 1, 1)), false},
      {"relative pixels 0 x 0", TavrinInputEvent::relativeResize(TavrinRelativeResizeEvent(1, 1, 0.5, {100, 100}, 0, 0, 1)), true},
      {"relative pixels 0 x 100", TavrinInputEvent::relativeResize(TavrinRelativeResizeEvent(1, 1, 0.5, {100, 100}, 0, 100, 1)), false},
      {"relative pixels 100 x 0", TavrinInputEvent::relativeResize(TavrinRelativeResizeEvent(1, 1, 0.5, {100, 100}, 100, 0, 1)), false},
      {"relative aspect 64", TavrinInputEvent::relativeResize(TavrinRelativeResizeEvent(1, 64, 0.5, {100, 100}, 0, 0, 1)), true},
      {"relative aspect 65", TavrinInputEvent::relativeResize(TavrinRelativeResizeEvent(1, 65, 0.5, {100, 100}, 0, 0, 1)), false},
      {"pixel resize", TavrinInputEvent::pixelResize({7, 16384, 2048, 1}), true},
      {"pixel resize window 0", TavrinInputEvent::pixelResize({0, 100, 100, 1}), false},
      {"pixel resize negative width", TavrinInputEvent::pixelResize({7, -100, 100, 1}), false},
      {"pixel resize too many pixels", TavrinInputEvent::pixelResize({7, 16384, 2049, 1}), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(V::isValid(row.event), row.valid);
  }
}

TEST(TavrinInputEventValidatorTest, TargetWindowAppliesToResizeEventsOnly) {
  auto pixel = TavrinInputEvent::pixelResize({7, 100, 100, 1});
  EXPECT_TRUE(V::isValid(pixel, 7));
  EXPECT_FALSE(V::isValid(pixel, 8));
  EXPECT_FALSE(V::isValid(TavrinInputEvent::windowResize(TavrinResizeEvent(7, {10, 10}, 1, 1)), 8));
  EXPECT_FALSE(V::isValid(TavrinInputEvent::relativeResize(TavrinRelativeResizeEvent(7, 1, 1, {10, 10}, 0, 0, 1)), 8));
  EXPECT_TRUE(V::isValid(TavrinInputEvent::mouseMoved(validMouse()), 12345));
}

TEST(TavrinInputEventValidatorTest, BatchRules) {
  using Batch = TavrinContinuousInputBatch;
  auto make = [](std::function<void(Batch::Fields&)> change) {
    Batch::Fields f;
    f.streamID = 3;
    f.kind = Batch::Kind::scroll;
    f.samples = {Batch::Sample{.timestamp = 5, .location = tavrin::Point{1, 1}, .valueX = 1, .valueY = 1, .pressure = 0, .stylus = std::nullopt}};
    change(f);
    return Batch(std::move(f));
  };
  struct BatchRow {
    const char* name;
    Batch batch;
    bool valid;
  } rows[] = {
      {"valid", make([](auto&) {}), true},
      {"stream 0", make([](auto& f) { f.streamID = 0; }), false},
      {"no samples", make([](auto& f) { f.samples.clear(); }), false},
      {"16 samples", make([](auto& f) { f.samples.resize(16, f.samples[0]); }), true},
      {"17 samples", make([](auto& f) { f.samples.resize(17, f.samples[0]); }), false},
      {"click count 17", make([](auto& f) { f.clickCount = 17; }), false},
      {"valueX 1e6", make([](auto& f) { f.samples[0].valueX = 1e6; }), true},
      {"valueX 1000000.1", make([](auto& f) { f.samples[0].valueX = 1000000.1; }), false},
      {"valueY NaN", make([](auto& f) { f.samples[0].valueY = NAN; }), false},
      {"pressure above 1", make([](auto& f) { f.samples[0].pressure = 1.5; }), false},
      {"location out", make([](auto& f) { f.samples[0].location = tavrin::Point{0, -17}; }), false},
      {"no location", make([](auto& f) { f.samples[0].location.reset(); }), true},
      {"bad stylus", make([](auto& f) { f.samples[0].stylus = TavrinStylusEvent{0, 0, 3, 0, {}, {}, false}; }), false},
      {"negative time", make([](auto& f) { f.samples[0].timestamp = -1; }), false},
      {"later sample time", make([](auto& f) {
         f.samples.push_back(f.samples[0]);
         f.samples[1].timestamp = 2e12;
       }), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(V::isValid(row.batch), row.valid);
  }
}
