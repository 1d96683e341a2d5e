#include "tavrin-input/TavrinContinuousInputBatch.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "platform/foundation/Date.hpp"
#include "tavrin-core/TavrinError.hpp"
#include "tavrin-input/TavrinInputEvent.hpp"
#include "tavrin-input/TavrinInputEventValidator.hpp"

namespace tavrin::input {

using platform::foundation::ByteView;
using platform::foundation::Bytes;
using Batch = TavrinContinuousInputBatch;

namespace {

// Reasons the writer and reader give; the wire's peers quote them.
constexpr const char* kTooManySamplesToWrite = "Continuous input batch exceeds 65535 samples";
constexpr const char* kEndedUnexpectedly = "Continuous input payload ended unexpectedly";
constexpr const char* kUnsupportedVersion = "Unsupported continuous input batch version ";
constexpr const char* kInvalidKind = "Invalid continuous input kind";
constexpr const char* kInvalidPointerPhase = "Invalid continuous pointer phase";
constexpr const char* kSampleCountLimit = "Continuous input sample count exceeds its resource limit";
constexpr const char* kTrailingBytes = "Continuous input payload has trailing bytes";
constexpr const char* kInvalidValues = "Continuous input contains invalid numeric or resource values";

constexpr std::uint8_t kAbsentPointerPhase = 255;
constexpr double kFixedPointScale = 1'000'000;
constexpr double kPressureScale = 65'535;
constexpr std::size_t kHeaderSize = 40;

/// Multiplies by a million, rounds halves away from zero, saturates; NaN and infinities give 0.
std::int32_t fixedPoint(double value) {
  double scaled = std::round(value * kFixedPointScale);
  if (!std::isfinite(scaled)) return 0;
  if (scaled >= 2147483647.0) return 2147483647;
  if (scaled <= -2147483648.0) return -2147483647 - 1;
  return static_cast<std::int32_t>(scaled);
}

std::uint16_t fixedPressure(double pressure) {
  if (!(pressure > 0)) return 0;  // zero, negative, minus infinity and NaN
  double scaled = std::round(std::min(pressure, 1.0) * kPressureScale);
  return static_cast<std::uint16_t>(std::clamp(scaled, 0.0, kPressureScale));
}

double fromFixedPoint(std::int32_t raw) { return static_cast<double>(raw) / kFixedPointScale; }

// Writes into a buffer sized exactly beforehand.
class Writer {
 public:
  explicit Writer(std::size_t size) : data_(size), at_(data_.data()) {}
  void u8(std::uint8_t v) { *at_++ = v; }
  void flag(bool v) { *at_++ = v ? 1 : 0; }
  template <typename T>
  void le(T v) {
    for (std::size_t i = 0; i < sizeof(T); ++i) *at_++ = static_cast<std::uint8_t>(v >> (8 * i));
  }
  void i32(std::int32_t v) { le(static_cast<std::uint32_t>(v)); }
  void fixed(double v) { i32(fixedPoint(v)); }
  Bytes take() && { return std::move(data_); }

 private:
  Bytes data_;
  std::uint8_t* at_;
};

std::size_t encodedSize(const Batch::Sample& s) {
  std::size_t n = 16;
  if (s.location) n += 8;
  if (s.stylus) n += 19 + (s.stylus->rollAngle ? 4 : 0) + (s.stylus->zOffset ? 4 : 0);
  return n;
}

// Every read checks the remaining length first and fails with the
// truncation reason; nothing is read outside the payload.
class Reader {
 public:
  explicit Reader(ByteView data) : data_(data) {}
  std::uint8_t u8() {
    need(1);
    return data_[offset_++];
  }
  bool flag() { return u8() != 0; }
  template <typename T>
  T le() {
    need(sizeof(T));
    T v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<T>(data_[offset_ + i]) << (8 * i));
    offset_ += sizeof(T);
    return v;
  }
  std::int32_t i32() { return static_cast<std::int32_t>(le<std::uint32_t>()); }
  double fixed() { return fromFixedPoint(i32()); }
  [[nodiscard]] bool atEnd() const { return offset_ == data_.size(); }

 private:
  void need(std::size_t n) const {
    if (n > data_.size() - offset_) throw TavrinError::protocolError(kEndedUnexpectedly);
  }
  ByteView data_;
  std::size_t offset_ = 0;
};

double currentTime() { return platform::foundation::Date::now().timeIntervalSinceReferenceDate(); }

Batch::Sample pointerSample(double timestamp, const Point& location, double pressure,
                            const std::optional<TavrinStylusEvent>& stylus) {
  return Batch::Sample{.timestamp = timestamp,
                       .location = location,
                       .valueX = 0,
                       .valueY = 0,
                       .pressure = pressure,
                       .stylus = stylus};
}

Batch::Sample valueSample(double timestamp, const std::optional<Point>& location, double x, double y) {
  return Batch::Sample{
      .timestamp = timestamp, .location = location, .valueX = x, .valueY = y, .pressure = 0, .stylus = std::nullopt};
}

bool isContinuousGesturePhase(TavrinScrollPhase p) {
  return p == TavrinScrollPhase::none || p == TavrinScrollPhase::changed;
}

std::vector<Batch> single(Batch::Fields fields) {
  std::vector<Batch> list;
  list.emplace_back(std::move(fields));
  return list;
}

}  // namespace

std::optional<Batch::Kind> Batch::kindFromRawValue(std::uint8_t raw) {
  if (raw < 1 || raw > 9) return std::nullopt;
  return static_cast<Kind>(raw);
}

Batch::TavrinContinuousInputBatch(Fields fields) : fields_(std::move(fields)) {
  baseTimestamp_ = fields_.samples.empty() ? currentTime() : fields_.samples.front().timestamp;
}

bool Batch::isPencilContactBatch() const {
  return fields_.kind == Kind::pointerSampleBatch && fields_.pointerPhase != TavrinPointerSampleBatchPhase::hover;
}

Bytes Batch::serialize() const {
  const auto& samples = fields_.samples;
  if (samples.size() > 65535) throw TavrinError::protocolError(kTooManySamplesToWrite);
  std::size_t size = kHeaderSize;
  for (const auto& s : samples) size += encodedSize(s);
  Writer w(size);
  w.u8(wireVersion);
  w.le<std::uint16_t>(fields_.streamID);
  w.le<std::uint64_t>(fields_.sequence);
  w.u8(rawValue(fields_.kind));
  w.u8(fields_.pointerPhase ? input::rawValue(*fields_.pointerPhase) : kAbsentPointerPhase);
  w.u8(static_cast<std::uint8_t>(input::rawValue(fields_.scrollPhase)));
  w.u8(static_cast<std::uint8_t>(input::rawValue(fields_.momentumPhase)));
  w.u8(static_cast<std::uint8_t>(input::rawValue(fields_.button)));
  w.le<std::uint64_t>(fields_.modifiers.rawValue());
  w.le<std::uint32_t>(static_cast<std::uint32_t>(std::clamp<std::int64_t>(fields_.clickCount, 0, 4294967295LL)));
  w.flag(fields_.isButtonPressed);
  w.flag(fields_.isPrecise);
  w.le<std::uint64_t>(std::bit_cast<std::uint64_t>(baseTimestamp_));
  w.le<std::uint16_t>(static_cast<std::uint16_t>(samples.size()));
  for (const auto& s : samples) {
    w.fixed(s.timestamp - baseTimestamp_);
    w.flag(s.location.has_value());
    if (s.location) {
      w.fixed(s.location->x);
      w.fixed(s.location->y);
    }
    w.fixed(s.valueX);
    w.fixed(s.valueY);
    w.le<std::uint16_t>(fixedPressure(s.pressure));
    w.flag(s.stylus.has_value());
    if (s.stylus) {
      const auto& st = *s.stylus;
      w.fixed(st.altitudeAngle);
      w.fixed(st.azimuthAngle);
      w.fixed(st.tiltX);
      w.fixed(st.tiltY);
      w.flag(st.rollAngle.has_value());
      if (st.rollAngle) w.fixed(*st.rollAngle);
      w.flag(st.zOffset.has_value());
      if (st.zOffset) w.fixed(*st.zOffset);
      w.flag(st.isHovering);
    }
  }
  return std::move(w).take();
}

Batch Batch::deserialize(ByteView payload) {
  Reader r(payload);
  std::uint8_t version = r.u8();
  if (version != wireVersion) throw TavrinError::protocolError(kUnsupportedVersion + std::to_string(version));
  Fields f;
  f.streamID = r.le<std::uint16_t>();
  f.sequence = r.le<std::uint64_t>();
  auto kind = kindFromRawValue(r.u8());
  if (!kind) throw TavrinError::protocolError(kInvalidKind);
  f.kind = *kind;
  std::uint8_t pointerPhase = r.u8();
  if (pointerPhase != kAbsentPointerPhase) {
    auto phase = pointerSampleBatchPhaseFromRawValue(pointerPhase);
    if (!phase) throw TavrinError::protocolError(kInvalidPointerPhase);
    f.pointerPhase = *phase;
  }
  f.scrollPhase = scrollPhaseFromRawValue(r.u8()).value_or(TavrinScrollPhase::none);
  f.momentumPhase = scrollPhaseFromRawValue(r.u8()).value_or(TavrinScrollPhase::none);
  f.button = mouseButtonFromButtonNumber(r.u8());
  f.modifiers = TavrinModifierFlags(r.le<std::uint64_t>());
  f.clickCount = r.le<std::uint32_t>();
  f.isButtonPressed = r.flag();
  f.isPrecise = r.flag();
  double base = std::bit_cast<double>(r.le<std::uint64_t>());
  std::uint16_t count = r.le<std::uint16_t>();
  if (count > maximumSamplesPerPacket) throw TavrinError::protocolError(kSampleCountLimit);
  f.samples.reserve(count);
  for (std::uint16_t i = 0; i < count; ++i) {
    Sample s;
    s.timestamp = fromFixedPoint(r.i32()) + base;
    if (r.flag()) {
      double x = r.fixed();
      double y = r.fixed();
      s.location = Point{x, y};
    }
    s.valueX = r.fixed();
    s.valueY = r.fixed();
    s.pressure = static_cast<double>(r.le<std::uint16_t>()) / kPressureScale;
    if (r.flag()) {
      TavrinStylusEvent st;
      st.altitudeAngle = r.fixed();
      st.azimuthAngle = r.fixed();
      st.tiltX = r.fixed();
      st.tiltY = r.fixed();
      if (r.flag()) st.rollAngle = r.fixed();
      if (r.flag()) st.zOffset = r.fixed();
      st.isHovering = r.flag();
      s.stylus = st;
    }
    f.samples.push_back(std::move(s));
  }
  if (!r.atEnd()) throw TavrinError::protocolError(kTrailingBytes);
  Batch batch(std::move(f));
  if (!TavrinInputEventValidator::isValid(batch)) throw TavrinError::protocolError(kInvalidValues);
  return batch;
}

std::optional<std::vector<Batch>> Batch::batches(const TavrinInputEvent& event, std::uint16_t streamID) {
  using Case = TavrinInputEvent::Case;
  Fields f;
  f.streamID = streamID;
  switch (event.eventCase()) {
    case Case::mouseMoved:
    case Case::mouseDragged:
    case Case::rightMouseDragged:
    case Case::otherMouseDragged: {
      const auto& m = *event.payloadIf<TavrinMouseEvent>();
      auto c = event.eventCase();
      f.kind = c == Case::mouseMoved     ? Kind::mouseMoved
               : c == Case::mouseDragged ? Kind::mouseDragged
               : c == Case::rightMouseDragged ? Kind::rightMouseDragged
                                              : Kind::otherMouseDragged;
      f.button = m.button;
      f.modifiers = m.modifiers;
      f.clickCount = m.clickCount;
      f.isButtonPressed = c != Case::mouseMoved;
      f.samples.push_back(pointerSample(m.timestamp, m.location, m.pressure, m.stylus));
      return single(std::move(f));
    }
    case Case::pointerSampleBatch: {
      const auto& b = *event.payloadIf<TavrinPointerSampleBatch>();
      if (b.phase != TavrinPointerSampleBatchPhase::hover && b.phase != TavrinPointerSampleBatchPhase::moved)
        return std::nullopt;
      f.kind = Kind::pointerSampleBatch;
      f.pointerPhase = b.phase;
      f.button = b.button;
      f.modifiers = b.modifiers;
      f.clickCount = b.clickCount;
      f.isButtonPressed = b.isButtonPressed;
      f.samples.reserve(b.samples.size());
      for (const auto& s : b.samples) f.samples.push_back(pointerSample(s.timestamp, s.location, s.pressure, s.stylus));
      return Batch(std::move(f)).split(maximumSamplesPerPacket);
    }
    case Case::scrollWheel: {
      const auto& s = *event.payloadIf<TavrinScrollEvent>();
      if (s.isBoundaryScrollEvent()) return std::nullopt;
      f.kind = Kind::scroll;
      f.scrollPhase = s.phase;
      f.momentumPhase = s.momentumPhase;
      f.modifiers = s.modifiers;
      f.isPrecise = s.isPrecise;
      f.samples.push_back(valueSample(s.timestamp, s.location, s.deltaX, s.deltaY));
      return single(std::move(f));
    }
    case Case::magnify: {
      const auto& m = *event.payloadIf<TavrinMagnifyEvent>();
      if (!isContinuousGesturePhase(m.phase)) return std::nullopt;
      f.kind = Kind::magnify;
      f.scrollPhase = m.phase;
      f.modifiers = m.modifiers;
      f.samples.push_back(valueSample(m.timestamp, m.location, m.magnification, 0));
      return single(std::move(f));
    }
    case Case::rotate: {
      const auto& m = *event.payloadIf<TavrinRotateEvent>();
      if (!isContinuousGesturePhase(m.phase)) return std::nullopt;
      f.kind = Kind::rotate;
      f.scrollPhase = m.phase;
      f.modifiers = m.modifiers;
      f.samples.push_back(valueSample(m.timestamp, m.location, m.rotation, 0));
      return single(std::move(f));
    }
    case Case::swipe: {
      const auto& m = *event.payloadIf<TavrinSwipeEvent>();
      if (!isContinuousGesturePhase(m.phase)) return std::nullopt;
      f.kind = Kind::swipe;
      f.scrollPhase = m.phase;
      f.modifiers = m.modifiers;
      f.samples.push_back(valueSample(m.timestamp, m.location, m.deltaX, m.deltaY));
      return single(std::move(f));
    }
    default:
      return std::nullopt;
  }
}

std::vector<TavrinInputEvent> Batch::inputEvents() const {
  std::vector<TavrinInputEvent> events;
  const auto& f = fields_;
  switch (f.kind) {
    case Kind::mouseMoved:
    case Kind::mouseDragged:
    case Kind::rightMouseDragged:
    case Kind::otherMouseDragged: {
      using Case = TavrinInputEvent::Case;
      Case c = f.kind == Kind::mouseMoved     ? Case::mouseMoved
               : f.kind == Kind::mouseDragged ? Case::mouseDragged
               : f.kind == Kind::rightMouseDragged ? Case::rightMouseDragged
                                                   : Case::otherMouseDragged;
      for (const auto& s : f.samples) {
        if (!s.location) continue;
        TavrinMouseEvent m{.button = f.button,
                           .location = *s.location,
                           .clickCount = f.clickCount,
                           .modifiers = f.modifiers,
                           .pressure = s.pressure,
                           .stylus = s.stylus,
                           .timestamp = s.timestamp};
        events.push_back(*TavrinInputEvent::mouse(c, std::move(m)));
      }
      break;
    }
    case Kind::pointerSampleBatch: {
      std::vector<TavrinPointerSample> samples;
      for (const auto& s : f.samples)
        if (s.location && s.stylus)
          samples.push_back(TavrinPointerSample{*s.location, s.pressure, *s.stylus, s.timestamp});
      if (samples.empty()) break;
      events.push_back(TavrinInputEvent::pointerSampleBatch(TavrinPointerSampleBatch{
          .phase = f.pointerPhase.value_or(TavrinPointerSampleBatchPhase::moved),
          .button = f.button,
          .modifiers = f.modifiers,
          .clickCount = f.clickCount,
          .isButtonPressed = f.isButtonPressed,
          .samples = std::move(samples),
          .timestamp = baseTimestamp_,
      }));
      break;
    }
    case Kind::scroll:
      for (const auto& s : f.samples)
        events.push_back(TavrinInputEvent::scrollWheel(TavrinScrollEvent{.deltaX = s.valueX,
                                                                         .deltaY = s.valueY,
                                                                         .location = s.location,
                                                                         .phase = f.scrollPhase,
                                                                         .momentumPhase = f.momentumPhase,
                                                                         .modifiers = f.modifiers,
                                                                         .isPrecise = f.isPrecise,
                                                                         .timestamp = s.timestamp}));
      break;
    case Kind::magnify:
      for (const auto& s : f.samples)
        events.push_back(TavrinInputEvent::magnify(TavrinMagnifyEvent{
            .magnification = s.valueX, .location = s.location, .phase = f.scrollPhase, .modifiers = f.modifiers, .timestamp = s.timestamp}));
      break;
    case Kind::rotate:
      for (const auto& s : f.samples)
        events.push_back(TavrinInputEvent::rotate(TavrinRotateEvent{
            .rotation = s.valueX, .location = s.location, .phase = f.scrollPhase, .modifiers = f.modifiers, .timestamp = s.timestamp}));
      break;
    case Kind::swipe:
      for (const auto& s : f.samples)
        events.push_back(TavrinInputEvent::swipe(TavrinSwipeEvent{.deltaX = s.valueX,
                                                                  .deltaY = s.valueY,
                                                                  .location = s.location,
                                                                  .phase = f.scrollPhase,
                                                                  .modifiers = f.modifiers,
                                                                  .timestamp = s.timestamp}));
      break;
  }
  return events;
}

std::vector<Batch> Batch::split(std::int64_t maxSamples) const {
  const std::size_t piece = maxSamples < 1 ? 1 : static_cast<std::size_t>(maxSamples);
  const auto& samples = fields_.samples;
  if (samples.size() <= piece) return {*this};
  std::vector<Batch> pieces;
  pieces.reserve((samples.size() + piece - 1) / piece);
  for (std::size_t start = 0; start < samples.size(); start += piece) {
    Fields f = fields_;
    auto end = samples.begin() + static_cast<std::ptrdiff_t>(std::min(samples.size(), start + piece));
    f.samples.assign(samples.begin() + static_cast<std::ptrdiff_t>(start), end);
    pieces.emplace_back(std::move(f));
  }
  return pieces;
}

Batch Batch::withSequence(std::uint64_t sequence) const {
  Fields f = fields_;
  f.sequence = sequence;
  return Batch(std::move(f));
}

bool Batch::canAppend(const Batch& other) const {
  const auto& a = fields_;
  const auto& b = other.fields_;
  return a.streamID == b.streamID && a.kind == b.kind && a.pointerPhase == b.pointerPhase &&
         a.scrollPhase == b.scrollPhase && a.momentumPhase == b.momentumPhase && a.button == b.button &&
         a.modifiers == b.modifiers && a.clickCount == b.clickCount && a.isButtonPressed == b.isButtonPressed &&
         a.isPrecise == b.isPrecise && a.samples.size() + b.samples.size() <= maximumSamplesPerPacket;
}

std::optional<Batch> Batch::appending(const Batch& other) const {
  if (!canAppend(other)) return std::nullopt;
  Fields f = fields_;
  f.samples.insert(f.samples.end(), other.fields_.samples.begin(), other.fields_.samples.end());
  return Batch(std::move(f));
}

}  // namespace tavrin::input
