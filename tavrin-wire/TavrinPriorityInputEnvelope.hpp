// Frames one input item for the priority input path: a binary input event
// payload, a continuous input batch or an acknowledgement, behind a fixed
// 25-byte header (version, kind, delivery class, event, stream, send time,
// payload length). The envelope never looks inside its payload. Every failure
// is a TavrinError::protocolError with a fixed message.
//
//   TavrinPriorityInputEnvelope e{.kind = TavrinPriorityInputEnvelopeKind::input, .eventID = 9,
//                                 .streamID = 1, .deliveryClass = TavrinPriorityInputDeliveryClass::realtime,
//                                 .sentAtUptime = now, .inputPayload = message.serializePayload()};
//   Bytes wire = e.serialize();
//   auto back = TavrinPriorityInputEnvelope::deserialize(wire);
#pragma once

#include <cstdint>
#include <optional>

#include "platform/foundation/Bytes.hpp"

namespace tavrin::wire {

struct ControlMessage;

enum class TavrinPriorityInputEnvelopeKind : std::uint8_t { input = 1, ack = 2, continuousInput = 3 };
enum class TavrinPriorityInputDeliveryClass : std::uint8_t { realtime = 1, protected_ = 2 };

/// The kind of a raw byte, or no value.
[[nodiscard]] std::optional<TavrinPriorityInputEnvelopeKind> priorityInputEnvelopeKindFromRawValue(std::uint8_t raw);
/// The delivery class of a raw byte, or no value.
[[nodiscard]] std::optional<TavrinPriorityInputDeliveryClass> priorityInputDeliveryClassFromRawValue(std::uint8_t raw);

struct TavrinPriorityInputEnvelope {
  static constexpr std::uint8_t version = 1;
  static constexpr std::size_t headerSize = 25;
  /// The largest payload the writer accepts (8 MiB); the reader takes any length its bytes cover.
  static constexpr std::size_t maximumPayloadBytes = 8 * 1024 * 1024;

  TavrinPriorityInputEnvelopeKind kind = TavrinPriorityInputEnvelopeKind::input;
  std::uint64_t eventID = 0;
  std::uint16_t streamID = 0;
  TavrinPriorityInputDeliveryClass deliveryClass = TavrinPriorityInputDeliveryClass::realtime;
  /// The sender's uptime clock when sending, seconds; carried as a bit pattern, never checked.
  double sentAtUptime = 0;
  platform::foundation::Bytes inputPayload{};

  /// The 25-byte header then the payload. Throws TavrinError::protocolError for a payload
  /// of more than 8 MiB.
  [[nodiscard]] platform::foundation::Bytes serialize() const;
  /// Throws TavrinError::protocolError for a bad version, kind or class (each judged when
  /// read), truncation, or trailing bytes. Offsets count from the view's first byte.
  [[nodiscard]] static TavrinPriorityInputEnvelope deserialize(platform::foundation::ByteView bytes);
  /// The control message inputEvent carrying the payload unchanged (stream, event, class and
  /// time are not carried over). Throws TavrinError::protocolError unless kind is input.
  [[nodiscard]] ControlMessage inputControlMessage() const;

  /// All six fields; sentAtUptime numerically (NaN equals nothing).
  friend bool operator==(const TavrinPriorityInputEnvelope&, const TavrinPriorityInputEnvelope&) = default;
};

}  // namespace tavrin::wire
