#include "tavrin-wire/InputEventBinaryCodec.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/foundation/Utf8.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "platform/foundation/ByteCoding.hpp"
#include "tavrin-core/TavrinError.hpp"
#include "tavrin-input/TavrinInputEventValidator.hpp"

namespace tavrin::wire {

using platform::foundation::ByteView;
using platform::foundation::Bytes;
using platform::foundation::ByteWriter;
using namespace tavrin::input;
using Case = TavrinInputEvent::Case;

namespace {

// Case → type byte, in the order of TavrinInputEvent::Case.
constexpr std::array<InputEventPayloadType, TavrinInputEvent::caseCount> kPayloadTypes = {
    InputEventPayloadType::keyDown,           InputEventPayloadType::keyUp,
    InputEventPayloadType::flagsChanged,      InputEventPayloadType::hostSystemAction,
    InputEventPayloadType::mouseDown,         InputEventPayloadType::mouseUp,
    InputEventPayloadType::mouseMoved,        InputEventPayloadType::mouseDragged,
    InputEventPayloadType::pointerSampleBatch, InputEventPayloadType::rightMouseDown,
    InputEventPayloadType::rightMouseUp,      InputEventPayloadType::rightMouseDragged,
    InputEventPayloadType::otherMouseDown,    InputEventPayloadType::otherMouseUp,
    InputEventPayloadType::otherMouseDragged, InputEventPayloadType::scrollWheel,
    InputEventPayloadType::magnify,           InputEventPayloadType::rotate,
    InputEventPayloadType::swipe,             InputEventPayloadType::windowResize,
    InputEventPayloadType::relativeResize,    InputEventPayloadType::pixelResize,
    InputEventPayloadType::windowFocus,
};

[[noreturn]] void fail(std::string message) { throw TavrinError::protocolError(std::move(message)); }

std::string stringLimitMessage() {
  return "Input string field exceeds " + std::to_string(InputEventBinaryCodec::maximumStringBytes) + " bytes";
}

// ---- Writing ----------------------------------------------------------------

class Writer {
 public:
  void u8(std::uint8_t v) { w_.u8(v); }
  void u16(std::uint16_t v) { w_.u16le(v); }
  void u32(std::uint32_t v) { w_.u32le(v); }
  void u64(std::uint64_t v) { w_.u64le(v); }
  void f64(double v) { w_.f64le(v); }
  void boolean(bool v) { w_.u8(v ? 1 : 0); }
  void point(const Point& p) { f64(p.x); f64(p.y); }
  void size(const Size& s) { f64(s.width); f64(s.height); }
  void modifiers(TavrinModifierFlags m) { u64(m.rawValue()); }

  void optionalPoint(const std::optional<Point>& p) {
    boolean(p.has_value());
    if (p) point(*p);
  }
  void optionalF64(const std::optional<double>& v) {
    boolean(v.has_value());
    if (v) f64(*v);
  }
  void optionalString(const std::optional<std::string>& text) {
    if (!text) return u8(0);
    if (text->size() > InputEventBinaryCodec::maximumStringBytes) fail(stringLimitMessage());
    if (!platform::foundation::isValidUtf8(*text)) fail("Input string field is not valid UTF-8");
    u8(1);
    u16(static_cast<std::uint16_t>(text->size()));
    w_.bytes(platform::foundation::ByteView(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()));
  }
  void clickCount(std::int64_t count) {
    u32(static_cast<std::uint32_t>(std::clamp<std::int64_t>(count, 0, std::numeric_limits<std::uint32_t>::max())));
  }
  void int32(std::int64_t value) {
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
      fail("Input payload integer overflow for Int32 field");
    u32(static_cast<std::uint32_t>(static_cast<std::int32_t>(value)));
  }

  void key(const TavrinKeyEvent& k) {
    u16(k.keyCode);
    optionalString(k.characters);
    optionalString(k.charactersIgnoringModifiers);
    modifiers(k.modifiers);
    boolean(k.isRepeat);
    f64(k.timestamp);
  }
  void stylusFields(const TavrinStylusEvent& s) {
    f64(s.altitudeAngle);
    f64(s.azimuthAngle);
    f64(s.tiltX);
    f64(s.tiltY);
    optionalF64(s.rollAngle);
    optionalF64(s.zOffset);
    boolean(s.isHovering);
  }
  void stylusBlock(const std::optional<TavrinStylusEvent>& s) {
    boolean(s.has_value());
    if (s) stylusFields(*s);
  }
  void mouse(const TavrinMouseEvent& m) {
    u8(static_cast<std::uint8_t>(rawValue(m.button)));
    point(m.location);
    clickCount(m.clickCount);
    modifiers(m.modifiers);
    f64(m.pressure);
    stylusBlock(m.stylus);
    f64(m.timestamp);
  }
  void phase(TavrinScrollPhase p) { u8(static_cast<std::uint8_t>(rawValue(p))); }
  // What magnify, rotate and swipe bodies write after their values.
  template <typename Gesture>
  void gestureTail(const Gesture& g) {
    optionalPoint(g.location);
    phase(g.phase);
    modifiers(g.modifiers);
    f64(g.timestamp);
  }

  Bytes take() && { return std::move(w_).take(); }

 private:
  ByteWriter w_;
};

void writeBody(Writer& w, const TavrinInputEvent& event) {
  const auto& payload = event.payload();
  switch (event.eventCase()) {
    case Case::keyDown:
    case Case::keyUp:
      return w.key(std::get<TavrinKeyEvent>(payload));
    case Case::flagsChanged:
      return w.modifiers(std::get<TavrinModifierFlags>(payload));
    case Case::hostSystemAction: {
      const auto& r = std::get<TavrinHostSystemActionRequest>(payload);
      w.u8(rawValue(r.action));
      w.boolean(r.fallbackKeyEvent.has_value());
      if (r.fallbackKeyEvent) w.key(*r.fallbackKeyEvent);
      return;
    }
    case Case::mouseDown:
    case Case::mouseUp:
    case Case::mouseMoved:
    case Case::mouseDragged:
    case Case::rightMouseDown:
    case Case::rightMouseUp:
    case Case::rightMouseDragged:
    case Case::otherMouseDown:
    case Case::otherMouseUp:
    case Case::otherMouseDragged:
      return w.mouse(std::get<TavrinMouseEvent>(payload));
    case Case::pointerSampleBatch: {
      const auto& b = std::get<TavrinPointerSampleBatch>(payload);
      if (b.samples.size() > std::numeric_limits<std::uint16_t>::max())
        fail("Pointer sample batch exceeds " + std::to_string(std::numeric_limits<std::uint16_t>::max()) + " samples");
      w.u8(rawValue(b.phase));
      w.u8(static_cast<std::uint8_t>(rawValue(b.button)));
      w.modifiers(b.modifiers);
      w.clickCount(b.clickCount);
      w.boolean(b.isButtonPressed);
      w.f64(b.timestamp);
      w.u16(static_cast<std::uint16_t>(b.samples.size()));
      for (const auto& s : b.samples) {
        w.point(s.location);
        w.f64(s.pressure);
        w.boolean(true);
        w.stylusFields(s.stylus);
        w.f64(s.timestamp);
      }
      return;
    }
    case Case::scrollWheel: {
      const auto& s = std::get<TavrinScrollEvent>(payload);
      w.f64(s.deltaX);
      w.f64(s.deltaY);
      w.optionalPoint(s.location);
      w.phase(s.phase);
      w.phase(s.momentumPhase);
      w.modifiers(s.modifiers);
      w.boolean(s.isPrecise);
      w.f64(s.timestamp);
      return;
    }
    case Case::magnify: {
      const auto& g = std::get<TavrinMagnifyEvent>(payload);
      w.f64(g.magnification);
      return w.gestureTail(g);
    }
    case Case::rotate: {
      const auto& g = std::get<TavrinRotateEvent>(payload);
      w.f64(g.rotation);
      return w.gestureTail(g);
    }
    case Case::swipe: {
      const auto& g = std::get<TavrinSwipeEvent>(payload);
      w.f64(g.deltaX);
      w.f64(g.deltaY);
      return w.gestureTail(g);
    }
    case Case::windowResize: {
      const auto& r = std::get<TavrinResizeEvent>(payload);
      w.u32(r.windowID());
      w.size(r.newSize());
      w.f64(r.scaleFactor());
      w.f64(r.timestamp());
      return;
    }
    case Case::relativeResize: {
      const auto& r = std::get<TavrinRelativeResizeEvent>(payload);
      w.u32(r.windowID());
      w.f64(r.aspectRatio());
      w.f64(r.relativeScale());
      w.size(r.clientScreenSize());
      w.int32(r.pixelWidth());
      w.int32(r.pixelHeight());
      w.f64(r.timestamp());
      return;
    }
    case Case::pixelResize: {
      const auto& r = std::get<TavrinPixelResizeEvent>(payload);
      w.u32(r.windowID);
      w.int32(r.pixelWidth);
      w.int32(r.pixelHeight);
      w.f64(r.timestamp);
      return;
    }
    case Case::windowFocus:
      return;
  }
}

// ---- Reading ----------------------------------------------------------------

class Reader {
 public:
  explicit Reader(ByteView data) : data_(data) {}

  std::uint8_t u8() { return fixed<std::uint8_t>(); }
  std::uint16_t u16() { return fixed<std::uint16_t>(); }
  std::uint32_t u32() { return fixed<std::uint32_t>(); }
  std::uint64_t u64() { return fixed<std::uint64_t>(); }
  std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
  double f64() {
    double v = std::bit_cast<double>(u64());
    if (!std::isfinite(v)) fail("Input payload contains a non-finite number");
    return v;
  }
  bool boolean() { return u8() != 0; }
  Point point() {
    double x = f64();
    return Point{x, f64()};
  }
  Size size() {
    double width = f64();
    return Size{width, f64()};
  }
  TavrinModifierFlags modifiers() { return TavrinModifierFlags(u64()); }
  std::optional<Point> optionalPoint() {
    if (!boolean()) return std::nullopt;
    return point();
  }
  std::optional<double> optionalF64() {
    if (!boolean()) return std::nullopt;
    return f64();
  }
  std::optional<std::string> optionalString() {
    if (!boolean()) return std::nullopt;
    std::uint16_t count = u16();
    if (count > InputEventBinaryCodec::maximumStringBytes) fail(stringLimitMessage());
    if (count > remaining()) fail("Input string field exceeds payload bounds");
    std::string text(reinterpret_cast<const char*>(data_.data() + offset_), count);
    offset_ += count;
    if (!platform::foundation::isValidUtf8(text)) fail("Input string field is not valid UTF-8");
    return text;
  }

  TavrinMouseButton button() {
    std::uint8_t code = u8();
    auto b = mouseButtonFromRawValue(code);
    if (!b) fail("Unknown mouse button " + std::to_string(code));
    return *b;
  }
  TavrinScrollPhase phase() {
    std::uint8_t code = u8();
    auto p = scrollPhaseFromRawValue(code);
    if (!p) fail("Unknown scroll phase " + std::to_string(code));
    return *p;
  }

  TavrinKeyEvent key() {
    TavrinKeyEvent k;
    k.keyCode = u16();
    k.characters = optionalString();
    k.charactersIgnoringModifiers = optionalString();
    k.modifiers = modifiers();
    k.isRepeat = boolean();
    k.timestamp = f64();
    return k;
  }
  TavrinStylusEvent stylusFields() {
    TavrinStylusEvent s;
    s.altitudeAngle = f64();
    s.azimuthAngle = f64();
    s.tiltX = f64();
    s.tiltY = f64();
    s.rollAngle = optionalF64();
    s.zOffset = optionalF64();
    s.isHovering = boolean();
    return s;
  }
  TavrinMouseEvent mouse() {
    TavrinMouseEvent m;
    m.button = button();
    m.location = point();
    m.clickCount = u32();
    m.modifiers = modifiers();
    m.pressure = f64();
    if (boolean()) m.stylus = stylusFields();
    m.timestamp = f64();
    return m;
  }

  template <typename Gesture>
  void gestureTail(Gesture& g) {
    g.location = optionalPoint();
    g.phase = phase();
    g.modifiers = modifiers();
    g.timestamp = f64();
  }

  [[nodiscard]] std::size_t remaining() const { return data_.size() - offset_; }

 private:
  template <typename T>
  T fixed() {
    if (sizeof(T) > remaining()) fail("Input payload truncated at offset " + std::to_string(offset_));
    T v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<T>(data_[offset_ + i]) << (8 * i));
    offset_ += sizeof(T);
    return v;
  }

  ByteView data_;
  std::size_t offset_ = 0;
};

TavrinInputEvent readBody(Reader& r, Case c) {
  switch (c) {
    case Case::keyDown:
      return TavrinInputEvent::keyDown(r.key());
    case Case::keyUp:
      return TavrinInputEvent::keyUp(r.key());
    case Case::flagsChanged:
      return TavrinInputEvent::flagsChanged(r.modifiers());
    case Case::hostSystemAction: {
      std::uint8_t code = r.u8();
      auto action = hostSystemActionFromRawValue(code);
      if (!action) fail("Unknown host system action " + std::to_string(code));
      TavrinHostSystemActionRequest request;
      request.action = *action;
      if (r.boolean()) request.fallbackKeyEvent = r.key();
      return TavrinInputEvent::hostSystemAction(std::move(request));
    }
    case Case::mouseDown:
    case Case::mouseUp:
    case Case::mouseMoved:
    case Case::mouseDragged:
    case Case::rightMouseDown:
    case Case::rightMouseUp:
    case Case::rightMouseDragged:
    case Case::otherMouseDown:
    case Case::otherMouseUp:
    case Case::otherMouseDragged:
      return *TavrinInputEvent::mouse(c, r.mouse());
    case Case::pointerSampleBatch: {
      TavrinPointerSampleBatch b;
      std::uint8_t phaseCode = r.u8();
      auto phase = pointerSampleBatchPhaseFromRawValue(phaseCode);
      if (!phase) fail("Unknown pointer sample batch phase " + std::to_string(phaseCode));
      b.phase = *phase;
      b.button = r.button();
      b.modifiers = r.modifiers();
      b.clickCount = r.u32();
      b.isButtonPressed = r.boolean();
      b.timestamp = r.f64();
      std::uint16_t count = r.u16();
      if (count > TavrinInputEventValidator::maximumPointerSampleCount)
        fail("Pointer sample batch exceeds its resource limit");
      b.samples.reserve(count);
      for (std::uint16_t i = 0; i < count; ++i) {
        TavrinPointerSample s;
        s.location = r.point();
        s.pressure = r.f64();
        if (!r.boolean()) fail("Pointer sample is missing stylus metadata");
        s.stylus = r.stylusFields();
        s.timestamp = r.f64();
        b.samples.push_back(s);
      }
      return TavrinInputEvent::pointerSampleBatch(std::move(b));
    }
    case Case::scrollWheel: {
      TavrinScrollEvent s;
      s.deltaX = r.f64();
      s.deltaY = r.f64();
      s.location = r.optionalPoint();
      s.phase = r.phase();
      s.momentumPhase = r.phase();
      s.modifiers = r.modifiers();
      s.isPrecise = r.boolean();
      s.timestamp = r.f64();
      return TavrinInputEvent::scrollWheel(s);
    }
    case Case::magnify: {
      TavrinMagnifyEvent g;
      g.magnification = r.f64();
      r.gestureTail(g);
      return TavrinInputEvent::magnify(g);
    }
    case Case::rotate: {
      TavrinRotateEvent g;
      g.rotation = r.f64();
      r.gestureTail(g);
      return TavrinInputEvent::rotate(g);
    }
    case Case::swipe: {
      TavrinSwipeEvent g;
      g.deltaX = r.f64();
      g.deltaY = r.f64();
      r.gestureTail(g);
      return TavrinInputEvent::swipe(g);
    }
    case Case::windowResize: {
      std::uint32_t windowID = r.u32();
      Size newSize = r.size();
      double scaleFactor = r.f64();
      double timestamp = r.f64();
      return TavrinInputEvent::windowResize(TavrinResizeEvent(windowID, newSize, scaleFactor, timestamp));
    }
    case Case::relativeResize: {
      std::uint32_t windowID = r.u32();
      double aspectRatio = r.f64();
      double relativeScale = r.f64();
      Size clientScreenSize = r.size();
      std::int32_t pixelWidth = r.i32();
      std::int32_t pixelHeight = r.i32();
      double timestamp = r.f64();
      return TavrinInputEvent::relativeResize(TavrinRelativeResizeEvent(windowID, aspectRatio, relativeScale,
                                                                        clientScreenSize, pixelWidth, pixelHeight,
                                                                        timestamp));
    }
    case Case::pixelResize: {
      TavrinPixelResizeEvent p;
      p.windowID = r.u32();
      p.pixelWidth = r.i32();
      p.pixelHeight = r.i32();
      p.timestamp = r.f64();
      return TavrinInputEvent::pixelResize(p);
    }
    case Case::windowFocus:
      return TavrinInputEvent::windowFocus();
  }
  fail("Unknown input event payload type");  // unreachable: every case returns
}

}  // namespace

InputEventPayloadType inputEventPayloadType(Case eventCase) { return kPayloadTypes[static_cast<std::size_t>(eventCase)]; }

std::optional<Case> inputEventCase(std::uint8_t payloadType) {
  // Type byte -> case position + 1; 0 for a byte that names no case.
  static constexpr auto kCases = [] {
    std::array<std::uint8_t, 256> cases{};
    for (std::size_t i = 0; i < kPayloadTypes.size(); ++i)
      cases[static_cast<std::uint8_t>(kPayloadTypes[i])] = static_cast<std::uint8_t>(i + 1);
    return cases;
  }();
  if (kCases[payloadType] == 0) return std::nullopt;
  return static_cast<Case>(kCases[payloadType] - 1);
}

Bytes InputEventBinaryCodec::serialize(const InputEventMessage& message) {
  Writer w;
  w.u8(formatVersion);
  w.u16(message.streamID);
  w.u8(static_cast<std::uint8_t>(inputEventPayloadType(message.event.eventCase())));
  writeBody(w, message.event);
  return std::move(w).take();
}

namespace {

/// The format byte, the stream and the event's case, checked as deserialize checks them.
std::pair<std::uint16_t, Case> readPayloadHead(Reader& r) {
  std::uint8_t format = r.u8();
  if (format != InputEventBinaryCodec::formatVersion)
    fail("Unsupported input event payload version " + std::to_string(format));
  std::uint16_t streamID = r.u16();
  std::uint8_t type = r.u8();
  auto eventCase = inputEventCase(type);
  if (!eventCase) fail("Unknown input event payload type " + std::to_string(type));
  return {streamID, *eventCase};
}

}  // namespace

std::optional<InputEventBinaryCodec::Summary> InputEventBinaryCodec::summary(ByteView payload) {
  try {
    Reader r(payload);
    const auto [streamID, eventCase] = readPayloadHead(r);
    if (TavrinInputEvent::isMouseCase(eventCase)) {
      const TavrinMouseEvent mouse = r.mouse();
      if (r.remaining() != 0 || !TavrinInputEventValidator::isValid(mouse)) return std::nullopt;
      return Summary{streamID, eventCase, mouse.timestamp};
    }
    const auto message = deserialize(payload);
    return Summary{message.streamID, message.event.eventCase(), message.event.timestamp()};
  } catch (...) {
    return std::nullopt;
  }
}

InputEventMessage InputEventBinaryCodec::deserialize(ByteView payload) {
  Reader r(payload);
  const auto [streamID, eventCase] = readPayloadHead(r);
  TavrinInputEvent event = readBody(r, eventCase);
  if (r.remaining() != 0) fail("Input payload has trailing bytes (" + std::to_string(r.remaining()) + ")");
  if (!TavrinInputEventValidator::isValid(event)) fail("Input event contains invalid numeric or resource values");
  return InputEventMessage{streamID, std::move(event)};
}

}  // namespace tavrin::wire
