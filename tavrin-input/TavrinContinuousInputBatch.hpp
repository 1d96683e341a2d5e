// Timed samples of one continuous pointer, scroll or gesture movement, at
// most 16 to a packet, in a compact little-endian binary form (wire version
// 1): a 40-byte header, then per sample fixed-point 32-bit fields with the
// optional parts behind one-byte flags. Discrete events stay input events;
// the high-rate middle of a movement travels as batches.
//
//   if (auto batches = TavrinContinuousInputBatch::batches(event, streamID))
//     for (const auto& b : *batches) send(b.serialize());
//   auto received = TavrinContinuousInputBatch::deserialize(payload);   // strict, validated
//   for (const auto& e : received.inputEvents()) inject(e);
//
// The reader refuses every malformed payload with a TavrinError protocolError
// and never reads or stores a sample before the count has passed its limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/foundation/Bytes.hpp"
#include "tavrin-core/TavrinGeometry.hpp"
#include "tavrin-input/TavrinModifierFlags.hpp"
#include "tavrin-input/TavrinMouseButton.hpp"
#include "tavrin-input/TavrinPointerSampleBatch.hpp"

namespace tavrin::input {

class TavrinInputEvent;

class TavrinContinuousInputBatch {
 public:
  enum class Kind : std::uint8_t {
    mouseMoved = 1,
    mouseDragged = 2,
    rightMouseDragged = 3,
    otherMouseDragged = 4,
    pointerSampleBatch = 5,
    scroll = 6,
    magnify = 7,
    rotate = 8,
    swipe = 9,
  };
  [[nodiscard]] static constexpr std::uint8_t rawValue(Kind k) { return static_cast<std::uint8_t>(k); }
  /// The kind for 1 to 9; no value for 0 and 10 to 255.
  [[nodiscard]] static std::optional<Kind> kindFromRawValue(std::uint8_t raw);

  struct Sample {
    /// Absolute sample time in seconds.
    double timestamp = 0;
    std::optional<Point> location;
    /// Horizontal delta (scroll, swipe), magnification or rotation; 0 for pointer kinds.
    double valueX = 0;
    /// Vertical delta (scroll, swipe); 0 otherwise.
    double valueY = 0;
    /// 0 to 1; 0 for scroll and gesture kinds.
    double pressure = 1;
    std::optional<TavrinStylusEvent> stylus;
    friend bool operator==(const Sample&, const Sample&) = default;
  };

  /// What the initialiser takes; the base time is derived from the samples.
  struct Fields {
    std::uint16_t streamID = 0;
    std::uint64_t sequence = 0;
    Kind kind = Kind::mouseMoved;
    std::optional<TavrinPointerSampleBatchPhase> pointerPhase;
    TavrinScrollPhase scrollPhase = TavrinScrollPhase::none;
    TavrinScrollPhase momentumPhase = TavrinScrollPhase::none;
    TavrinMouseButton button = TavrinMouseButton::left;
    TavrinModifierFlags modifiers;
    std::int64_t clickCount = 0;
    bool isButtonPressed = false;
    bool isPrecise = false;
    std::vector<Sample> samples;
    friend bool operator==(const Fields&, const Fields&) = default;
  };

  static constexpr std::uint8_t wireVersion = 1;
  static constexpr std::size_t maximumSamplesPerPacket = 16;

  /// baseTimestamp becomes the first sample's time, or the current time
  /// (seconds since 1 January 2001) when there are no samples.
  explicit TavrinContinuousInputBatch(Fields fields);

  [[nodiscard]] std::uint16_t streamID() const { return fields_.streamID; }
  [[nodiscard]] std::uint64_t sequence() const { return fields_.sequence; }
  [[nodiscard]] Kind kind() const { return fields_.kind; }
  [[nodiscard]] std::optional<TavrinPointerSampleBatchPhase> pointerPhase() const { return fields_.pointerPhase; }
  [[nodiscard]] TavrinScrollPhase scrollPhase() const { return fields_.scrollPhase; }
  [[nodiscard]] TavrinScrollPhase momentumPhase() const { return fields_.momentumPhase; }
  [[nodiscard]] TavrinMouseButton button() const { return fields_.button; }
  [[nodiscard]] TavrinModifierFlags modifiers() const { return fields_.modifiers; }
  [[nodiscard]] std::int64_t clickCount() const { return fields_.clickCount; }
  [[nodiscard]] bool isButtonPressed() const { return fields_.isButtonPressed; }
  [[nodiscard]] bool isPrecise() const { return fields_.isPrecise; }
  [[nodiscard]] double baseTimestamp() const { return baseTimestamp_; }
  [[nodiscard]] const std::vector<Sample>& samples() const { return fields_.samples; }
  [[nodiscard]] const Fields& fields() const { return fields_; }

  [[nodiscard]] bool isEmpty() const { return fields_.samples.empty(); }
  /// A pointer sample batch whose phase is not hover (an absent phase counts as contact).
  [[nodiscard]] bool isPencilContactBatch() const;

  /// The binary form. Throws TavrinError protocolError
  /// "Continuous input batch exceeds 65535 samples"; no other bound applies here.
  [[nodiscard]] platform::foundation::Bytes serialize() const;
  /// The strict reader: every malformed payload, and every batch the
  /// validator refuses, throws TavrinError protocolError with its reason.
  [[nodiscard]] static TavrinContinuousInputBatch deserialize(platform::foundation::ByteView payload);

  /// The batches that stand for the event, or no value when it stays discrete.
  [[nodiscard]] static std::optional<std::vector<TavrinContinuousInputBatch>> batches(const TavrinInputEvent& event,
                                                                                      std::uint16_t streamID);
  /// The input events the batch stands for; empty for a batch without samples.
  [[nodiscard]] std::vector<TavrinInputEvent> inputEvents() const;
  /// Pieces of at most maxSamples samples (1 when below 1), all with this header and sequence.
  [[nodiscard]] std::vector<TavrinContinuousInputBatch> split(std::int64_t maxSamples = maximumSamplesPerPacket) const;
  [[nodiscard]] TavrinContinuousInputBatch withSequence(std::uint64_t sequence) const;
  /// Same header (all modifier bits, not sequence) and at most 16 samples together.
  [[nodiscard]] bool canAppend(const TavrinContinuousInputBatch& other) const;
  /// This header and sequence with both sample runs, or no value when canAppend is false.
  [[nodiscard]] std::optional<TavrinContinuousInputBatch> appending(const TavrinContinuousInputBatch& other) const;

  friend bool operator==(const TavrinContinuousInputBatch&, const TavrinContinuousInputBatch&) = default;

 private:
  Fields fields_;
  double baseTimestamp_ = 0;
};

}  // namespace tavrin::input
