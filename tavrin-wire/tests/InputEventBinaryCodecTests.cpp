#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "platform/foundation/Json.hpp"
#include "tavrin-core/TavrinError.hpp"
#include "tavrin-wire/InputEventBinaryCodec.hpp"
#include "tavrin-wire/tests/ProtocolErrorText.hpp"
#include "tavrin-wire/tests/PythonFixtures.hpp"

using namespace tavrin::input;
using namespace tavrin::wire;
using platform::foundation::ByteView;
using platform::foundation::Bytes;
using tavrin::Point;
using tavrin::Size;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

const Bytes& fixture(const std::string& name) { return tavrin::wire::testing::pythonFixture("media_fixtures.py", name); }

TavrinStylusEvent penStylus(double z) { return TavrinStylusEvent{1.2, 0.7, 0.1, -0.2, 0.3, z, false}; }

TavrinPointerSampleBatch batchOf(std::size_t count) {
  TavrinPointerSampleBatch b;
  b.phase = TavrinPointerSampleBatchPhase::moved;
  b.button = TavrinMouseButton::left;
  b.modifiers = TavrinModifierFlags::shift;
  b.clickCount = 1;
  b.isButtonPressed = true;
  b.timestamp = 401.5;
  for (std::size_t i = 0; i < count; ++i)
    b.samples.push_back(TavrinPointerSample{Point{0.1 * static_cast<double>(i), 0.2 * static_cast<double>(i)}, 0.5,
                                            penStylus(0.05), 400.0 + static_cast<double>(i)});
  return b;
}

struct Sample {
  const char* fixture;
  InputEventMessage message;
};

// The same values as the Python encoder's input fixtures.
std::vector<Sample> samples() {
  TavrinKeyEvent keyDown{0, "a", "A", TavrinModifierFlags::shift, false, 12.5};
  TavrinKeyEvent keyUp{0xFFFF, "\u00e9\U0001F600", std::nullopt, TavrinModifierFlags(), true, 13.0};
  TavrinHostSystemActionRequest action{TavrinHostSystemAction::missionControl,
                                       TavrinKeyEvent{160, std::nullopt, std::nullopt, TavrinModifierFlags::command, false, 1.0}};
  TavrinMouseEvent moved{TavrinMouseButton::left, {0.25, 0.75}, 0, {}, 0.0, std::nullopt, 100.0};
  TavrinMouseEvent other{TavrinMouseButton::middle, {0.5, 0.5}, 2, TavrinModifierFlags::control, 0.8,
                         TavrinStylusEvent{1.0, 2.0, 0.1, -0.2, 0.3, std::nullopt, true}, 101.0};
  TavrinScrollEvent scroll{1.5, -3.0, Point{0.1, 0.2}, TavrinScrollPhase::began, TavrinScrollPhase::none, {}, true, 200.0};
  TavrinMagnifyEvent magnify{0.05, std::nullopt, TavrinScrollPhase::changed, TavrinModifierFlags::option, 201.0};
  TavrinRotateEvent rotate{-12.5, Point{0.3, 0.4}, TavrinScrollPhase::ended, {}, 202.0};
  TavrinSwipeEvent swipe{1.0, 0.0, std::nullopt, TavrinScrollPhase::mayBegin, {}, 203.0};
  return {
      {"input.windowFocus", {7, TavrinInputEvent::windowFocus()}},
      {"input.flagsChanged", {2, TavrinInputEvent::flagsChanged(TavrinModifierFlags(0x12))}},
      {"input.keyDown", {1, TavrinInputEvent::keyDown(keyDown)}},
      {"input.keyUpUnicode", {1, TavrinInputEvent::keyUp(keyUp)}},
      {"input.hostSystemAction", {3, TavrinInputEvent::hostSystemAction(action)}},
      {"input.mouseMoved", {4, TavrinInputEvent::mouseMoved(moved)}},
      {"input.otherMouseDownStylus", {4, TavrinInputEvent::otherMouseDown(other)}},
      {"input.scrollWheel", {5, TavrinInputEvent::scrollWheel(scroll)}},
      {"input.magnify", {5, TavrinInputEvent::magnify(magnify)}},
      {"input.rotate", {5, TavrinInputEvent::rotate(rotate)}},
      {"input.swipe", {5, TavrinInputEvent::swipe(swipe)}},
      {"input.windowResize", {6, TavrinInputEvent::windowResize(TavrinResizeEvent(9, {800, 600}, 2, 300))}},
      {"input.relativeResize",
       {6, TavrinInputEvent::relativeResize(TavrinRelativeResizeEvent(9, 1.6, 0.5, {1440, 900}, 1280, 800, 301))}},
      {"input.pixelResize", {6, TavrinInputEvent::pixelResize(TavrinPixelResizeEvent{9, 2560, 1600, 302})}},
      {"input.pointerSampleBatch", {8, TavrinInputEvent::pointerSampleBatch(batchOf(2))}},
  };
}

template <typename F>
std::string errorOf(F&& f) {
  return tavrin::wire::testing::protocolErrorText(std::forward<F>(f));
}
std::string readError(const Bytes& payload) {
  return errorOf([&] { (void)InputEventBinaryCodec::deserialize(payload); });
}
std::string writeError(const InputEventMessage& m) {
  return errorOf([&] { (void)InputEventBinaryCodec::serialize(m); });
}

Bytes with(Bytes b, std::size_t at, std::initializer_list<std::uint8_t> bytes) {
  for (auto v : bytes) b.at(at++) = v;
  return b;
}
Bytes withF64(Bytes b, std::size_t at, double v) {
  auto bits = std::bit_cast<std::uint64_t>(v);
  for (int i = 0; i < 8; ++i) b.at(at + i) = static_cast<std::uint8_t>(bits >> (8 * i));
  return b;
}

}  // namespace

TEST(InputEventBinaryCodecTest, MatchesTheIndependentEncoderAndReadsBack) {
  for (const auto& s : samples()) {
    SCOPED_TRACE(s.fixture);
    Bytes bytes = s.message.serializePayload();
    EXPECT_EQ(platform::foundation::hexLower(bytes), platform::foundation::hexLower(fixture(s.fixture)));
    EXPECT_EQ(InputEventMessage::deserializePayload(fixture(s.fixture)), s.message);
  }
  EXPECT_EQ(fixture("input.windowFocus"), (Bytes{0x01, 0x07, 0x00, 0x15}));
}

TEST(InputEventBinaryCodecTest, FixedBodySizes) {
  auto size = [](const InputEventMessage& m) { return InputEventBinaryCodec::serialize(m).size(); };
  EXPECT_EQ(size({1, TavrinInputEvent::flagsChanged({})}), 12u);
  EXPECT_EQ(size({1, TavrinInputEvent::pixelResize({1, 2, 3, 4})}), 24u);
  EXPECT_EQ(size({1, TavrinInputEvent::windowResize(TavrinResizeEvent(1, {2, 3}, 1, 0))}), 40u);
  EXPECT_EQ(size({1, TavrinInputEvent::relativeResize(TavrinRelativeResizeEvent(1, 1, 1, {2, 3}, 4, 5, 0))}), 56u);
  EXPECT_EQ(size({1, TavrinInputEvent::mouseUp(TavrinMouseEvent{})}), 50u);
  EXPECT_EQ(InputEventBinaryCodec::formatVersion, 1);
}

TEST(InputEventBinaryCodecTest, EveryCaseHasItsTypeByte) {
  const std::pair<TavrinInputEvent::Case, int> expected[] = {
      {TavrinInputEvent::Case::keyDown, 1},           {TavrinInputEvent::Case::keyUp, 2},
      {TavrinInputEvent::Case::flagsChanged, 3},      {TavrinInputEvent::Case::hostSystemAction, 4},
      {TavrinInputEvent::Case::mouseDown, 5},         {TavrinInputEvent::Case::mouseUp, 6},
      {TavrinInputEvent::Case::mouseMoved, 7},        {TavrinInputEvent::Case::mouseDragged, 8},
      {TavrinInputEvent::Case::rightMouseDown, 9},    {TavrinInputEvent::Case::rightMouseUp, 10},
      {TavrinInputEvent::Case::rightMouseDragged, 11}, {TavrinInputEvent::Case::otherMouseDown, 12},
      {TavrinInputEvent::Case::otherMouseUp, 13},     {TavrinInputEvent::Case::otherMouseDragged, 14},
      {TavrinInputEvent::Case::scrollWheel, 15},      {TavrinInputEvent::Case::magnify, 16},
      {TavrinInputEvent::Case::rotate, 17},           {TavrinInputEvent::Case::windowResize, 18},
      {TavrinInputEvent::Case::relativeResize, 19},   {TavrinInputEvent::Case::pixelResize, 20},
      {TavrinInputEvent::Case::windowFocus, 21},      {TavrinInputEvent::Case::pointerSampleBatch, 22},
      {TavrinInputEvent::Case::swipe, 23},
  };
  for (auto [c, code] : expected) {
    EXPECT_EQ(static_cast<int>(inputEventPayloadType(c)), code);
    EXPECT_EQ(inputEventCase(static_cast<std::uint8_t>(code)), c);
  }
  EXPECT_EQ(inputEventCase(0), std::nullopt);
  EXPECT_EQ(inputEventCase(24), std::nullopt);
  // Every mouse case reads back as itself.
  for (int code = 5; code <= 14; ++code) {
    auto c = *inputEventCase(static_cast<std::uint8_t>(code));
    InputEventMessage m{1, *TavrinInputEvent::mouse(c, TavrinMouseEvent{})};
    EXPECT_EQ(InputEventBinaryCodec::deserialize(InputEventBinaryCodec::serialize(m)), m) << code;
  }
}

TEST(InputEventBinaryCodecTest, MalformedPayloads) {
  const Bytes& mouse = fixture("input.mouseMoved");
  const Bytes& scroll = fixture("input.scrollWheel");
  const Bytes& magnify = fixture("input.magnify");
  const Bytes& batch = fixture("input.pointerSampleBatch");
  const Bytes& key = fixture("input.keyDown");
  const Bytes& pixel = fixture("input.pixelResize");
  const Bytes& action = fixture("input.hostSystemAction");
  const Bytes& focus = fixture("input.windowFocus");
  Bytes trailing = focus;
  trailing.push_back(0);
  Bytes twoTrailing = pixel;
  twoTrailing.insert(twoTrailing.end(), {9, 9});
  // A key whose string count says 4097 and whose 4097 bytes are all there.
  Bytes longString = {0x01, 0x01, 0x00, 0x01, 0x00, 0x00, 0x01, 0x01, 0x10};
  longString.insert(longString.end(), 4097, 'a');
  // Cut at one byte into a batch sample: the count 17 is judged before the samples.
  Bytes seventeen = with(Bytes(batch.begin(), batch.begin() + 29), 27, {17, 0});
  Bytes emptyBatch = with(Bytes(batch.begin(), batch.begin() + 29), 27, {0, 0});

  struct Row {
    const char* name;
    Bytes payload;
    std::string message;
  };
  const Row rows[] = {
      {"empty", {}, "Input payload truncated at offset 0"},
      {"format byte only", {0x01}, "Input payload truncated at offset 1"},
      {"no type byte", {0x01, 0x07, 0x00}, "Input payload truncated at offset 3"},
      {"mouse cut after its button", Bytes(mouse.begin(), mouse.begin() + 5), "Input payload truncated at offset 5"},
      {"format 2", with(focus, 0, {2}), "Unsupported input event payload version 2"},
      {"format 0", with(focus, 0, {0}), "Unsupported input event payload version 0"},
      {"type 0", with(focus, 3, {0}), "Unknown input event payload type 0"},
      {"type 24", with(focus, 3, {24}), "Unknown input event payload type 24"},
      {"type 255", with(focus, 3, {255}), "Unknown input event payload type 255"},
      {"one trailing byte", trailing, "Input payload has trailing bytes (1)"},
      {"two trailing bytes", twoTrailing, "Input payload has trailing bytes (2)"},
      {"mouse button 5", with(mouse, 4, {5}), "Unknown mouse button 5"},
      {"batch button 200", with(batch, 5, {200}), "Unknown mouse button 200"},
      {"scroll phase 6", with(scroll, 37, {6}), "Unknown scroll phase 6"},
      {"scroll momentum phase 9", with(scroll, 38, {9}), "Unknown scroll phase 9"},
      {"magnify phase 6", with(magnify, 13, {6}), "Unknown scroll phase 6"},
      {"batch phase 5", with(batch, 4, {5}), "Unknown pointer sample batch phase 5"},
      {"host action 0", with(action, 4, {0}), "Unknown host system action 0"},
      {"host action 5", with(action, 4, {5}), "Unknown host system action 5"},
      {"string count 4097", longString, "Input string field exceeds 4096 bytes"},
      {"string past the end", with(key, 7, {0, 1}), "Input string field exceeds payload bounds"},
      {"string not UTF-8", with(key, 9, {0xC0}), "Input string field is not valid UTF-8"},
      {"17 samples", seventeen, "Pointer sample batch exceeds its resource limit"},
      {"sample without stylus", with(batch, 53, {0}), "Pointer sample is missing stylus metadata"},
      {"NaN timestamp", withF64(pixel, 16, kNaN), "Input payload contains a non-finite number"},
      {"infinite location", withF64(mouse, 5, kInf), "Input payload contains a non-finite number"},
      {"negative infinite pressure", withF64(batch, 45, -kInf), "Input payload contains a non-finite number"},
      {"timestamp beyond the limit", withF64(pixel, 16, 1e13), "Input event contains invalid numeric or resource values"},
      {"no samples", emptyBatch, "Input event contains invalid numeric or resource values"},
      {"window 0", with(pixel, 4, {0, 0, 0, 0}), "Input event contains invalid numeric or resource values"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(readError(row.payload), row.message);
    EXPECT_FALSE(InputEventBinaryCodec::summary(row.payload));
  }
}

TEST(InputEventBinaryCodecTest, SummaryAcceptsWhatDecodingAcceptsAndReadsTheSameFields) {
  std::vector<Bytes> payloads;
  for (const auto& s : samples()) {
    const Bytes& whole = fixture(s.fixture);
    for (std::size_t length = 0; length <= whole.size(); ++length)
      payloads.emplace_back(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
    Bytes longer = whole;
    longer.push_back(0);
    payloads.push_back(longer);
  }
  // Mouse bodies the reader takes but the validator refuses, and ones at its bounds.
  const Bytes& mouse = fixture("input.mouseMoved");
  const Bytes& stylus = fixture("input.otherMouseDownStylus");
  for (double value : {-16.0, 16.0, 16.5, -17.0}) payloads.push_back(withF64(mouse, 5, value));  // location x
  for (double value : {0.0, 1.0, -0.1, 1.5}) payloads.push_back(withF64(mouse, 33, value));      // pressure
  for (double value : {0.0, 1e12, -1.0, 2e12}) payloads.push_back(withF64(mouse, 42, value));    // timestamp
  for (std::uint8_t count : {16, 17, 255}) payloads.push_back(with(mouse, 21, {count}));         // click count
  payloads.push_back(with(mouse, 41, {1}));      // stylus flag, no stylus
  payloads.push_back(withF64(stylus, 42, 7.0));  // altitude past 2 pi
  for (const auto& payload : payloads) {
    SCOPED_TRACE(platform::foundation::hexLower(payload));
    const auto summary = InputEventBinaryCodec::summary(payload);
    std::optional<InputEventMessage> decoded;
    try {
      decoded = InputEventBinaryCodec::deserialize(payload);
    } catch (const tavrin::TavrinError&) {
    }
    ASSERT_EQ(summary.has_value(), decoded.has_value());
    if (!decoded) continue;
    EXPECT_EQ(summary->streamID, decoded->streamID);
    EXPECT_EQ(summary->eventCase, decoded->event.eventCase());
    // Cases without a time of their own answer the current time.
    const auto c = decoded->event.eventCase();
    if (c != TavrinInputEvent::Case::windowFocus && c != TavrinInputEvent::Case::flagsChanged &&
        c != TavrinInputEvent::Case::hostSystemAction) {
      EXPECT_EQ(summary->timestamp, decoded->event.timestamp());
    }
  }
}

TEST(InputEventBinaryCodecTest, EveryTruncationFailsAtTheReadThatRanOut) {
  for (const auto& s : samples()) {
    SCOPED_TRACE(s.fixture);
    const Bytes& whole = fixture(s.fixture);
    for (std::size_t length = 0; length < whole.size(); ++length) {
      SCOPED_TRACE(length);
      std::string message = readError(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
      const std::string prefix = "Input payload truncated at offset ";
      if (message == "Input string field exceeds payload bounds") continue;  // cut inside a string's bytes
      ASSERT_EQ(message.rfind(prefix, 0), 0u) << message;
      std::size_t offset = std::stoul(message.substr(prefix.size()));
      // The read that ran out began at most 8 bytes (one field) before the cut.
      EXPECT_LE(offset, length);
      EXPECT_GT(offset + 8, length);
    }
  }
}

TEST(InputEventBinaryCodecTest, ReaderTakesAnyNonZeroByteAsTrueOrPresent) {
  const Bytes& scroll = fixture("input.scrollWheel");
  for (std::uint8_t v : {2, 255}) {
    auto m = InputEventBinaryCodec::deserialize(with(with(scroll, 20, {v}), 47, {v}));
    const auto& e = *m.event.payloadIf<TavrinScrollEvent>();
    EXPECT_TRUE(e.location.has_value());
    EXPECT_TRUE(e.isPrecise);
  }
  // The writer writes only 0 and 1.
  EXPECT_EQ(scroll[20], 1);
  EXPECT_EQ(scroll[47], 1);
}

TEST(InputEventBinaryCodecTest, ReaderBuildsRecordsWithTheirInitialisers) {
  TavrinRelativeResizeEvent relative(9, 1.6, 0.5, {1440, 900}, 1280, 800, 301);
  Bytes bytes = InputEventBinaryCodec::serialize({6, TavrinInputEvent::relativeResize(relative)});
  for (auto [written, read] : std::vector<std::pair<double, double>>{{5.0, 1.0}, {0.001, 0.01}, {0.25, 0.25}}) {
    auto m = InputEventBinaryCodec::deserialize(withF64(bytes, 16, written));
    EXPECT_EQ(m.event.payloadIf<TavrinRelativeResizeEvent>()->relativeScale(), read);
  }
  // Pixel dimensions are sign-extended: -1 reads back as -1 (and then fails validation).
  EXPECT_EQ(readError(with(bytes, 40, {0xFF, 0xFF, 0xFF, 0xFF})), "Input event contains invalid numeric or resource values");

  auto resized = InputEventBinaryCodec::deserialize(fixture("input.windowResize"));
  EXPECT_EQ(resized.event.payloadIf<TavrinResizeEvent>()->pixelSize(), (Size{1600, 1200}));
}

TEST(InputEventBinaryCodecTest, WriterLimits) {
  auto keyWith = [](std::string text) {
    return InputEventMessage{1, TavrinInputEvent::keyDown(TavrinKeyEvent{0, std::move(text), std::nullopt, {}, false, 1})};
  };
  InputEventMessage longest = keyWith(std::string(4096, 'x'));
  EXPECT_EQ(InputEventBinaryCodec::deserialize(InputEventBinaryCodec::serialize(longest)), longest);
  EXPECT_EQ(writeError(keyWith(std::string(4097, 'x'))), "Input string field exceeds 4096 bytes");
  EXPECT_EQ(writeError(keyWith(std::string("\xFF\xFE", 2))), "Input string field is not valid UTF-8");
  EXPECT_EQ(writeError(keyWith(std::string("\xED\xA0\x80", 3))), "Input string field is not valid UTF-8");

  for (std::int64_t bad : {std::int64_t{1} << 31, -(std::int64_t{1} << 31) - 1}) {
    EXPECT_EQ(writeError({1, TavrinInputEvent::pixelResize({1, bad, 10, 0})}), "Input payload integer overflow for Int32 field");
    EXPECT_EQ(writeError({1, TavrinInputEvent::relativeResize(TavrinRelativeResizeEvent(1, 1, 1, {2, 3}, 4, bad, 0))}),
              "Input payload integer overflow for Int32 field");
  }
  Bytes extremes = InputEventBinaryCodec::serialize({1, TavrinInputEvent::pixelResize({1, INT32_MIN, INT32_MAX, 0})});
  EXPECT_EQ(extremes.size(), 24u);

  EXPECT_EQ(writeError({1, TavrinInputEvent::pointerSampleBatch(batchOf(65536))}), "Pointer sample batch exceeds 65535 samples");
  Bytes most = InputEventBinaryCodec::serialize({1, TavrinInputEvent::pointerSampleBatch(batchOf(65535))});
  EXPECT_EQ(readError(most), "Pointer sample batch exceeds its resource limit");
  Bytes seventeen = InputEventBinaryCodec::serialize({1, TavrinInputEvent::pointerSampleBatch(batchOf(17))});
  EXPECT_EQ(readError(seventeen), "Pointer sample batch exceeds its resource limit");
  InputEventMessage sixteen{1, TavrinInputEvent::pointerSampleBatch(batchOf(16))};
  EXPECT_EQ(InputEventBinaryCodec::deserialize(InputEventBinaryCodec::serialize(sixteen)), sixteen);

  // Numbers go out as they are; the reader is the one that checks them.
  TavrinMouseEvent nan{};
  nan.timestamp = kNaN;
  Bytes nanBytes = InputEventBinaryCodec::serialize({1, TavrinInputEvent::mouseUp(nan)});
  EXPECT_EQ(readError(nanBytes), "Input payload contains a non-finite number");
}

TEST(InputEventBinaryCodecTest, ClickCountsAreClampedIntoUInt32) {
  auto written = [](std::int64_t clicks) {
    TavrinMouseEvent m{};
    m.clickCount = clicks;
    Bytes b = InputEventBinaryCodec::serialize({1, TavrinInputEvent::mouseDown(m)});
    return static_cast<std::uint32_t>(b[21] | (b[22] << 8) | (b[23] << 16) | (static_cast<std::uint32_t>(b[24]) << 24));
  };
  EXPECT_EQ(written(-3), 0u);
  EXPECT_EQ(written((std::int64_t{1} << 32) + 5), 0xFFFFFFFFu);
  EXPECT_EQ(written(3), 3u);
  TavrinPointerSampleBatch b = batchOf(1);
  b.clickCount = -1;
  Bytes bytes = InputEventBinaryCodec::serialize({1, TavrinInputEvent::pointerSampleBatch(b)});
  EXPECT_EQ((Bytes(bytes.begin() + 14, bytes.begin() + 18)), (Bytes{0, 0, 0, 0}));
}

TEST(InputEventMessageTest, JsonForm) {
  InputEventMessage m{7, TavrinInputEvent::flagsChanged(TavrinModifierFlags::command)};
  auto json = m.toJson();
  EXPECT_EQ(json.size(), 2u);
  EXPECT_EQ(platform::foundation::requireInteger<int>(json, "streamID"), 7);
  EXPECT_TRUE(json.contains("event"));
  EXPECT_EQ(InputEventMessage::fromJson(json), m);
  auto noEvent = json;
  noEvent.erase("event");
  EXPECT_THROW((void)InputEventMessage::fromJson(noEvent), platform::foundation::Error);
  auto wideStream = json;
  wideStream["streamID"] = 65536;
  EXPECT_THROW((void)InputEventMessage::fromJson(wideStream), platform::foundation::Error);
}
