// One control-channel message and its frame: a kind byte, the payload length
// as an unsigned 32-bit little-endian integer, then the payload. Frames follow
// each other with nothing between them; there is no resynchronisation marker.
//
//   Bytes frame = ControlMessage::withContent(ControlMessageType::disconnect, body).serialize();
//   auto result = ControlMessage::deserialize(buffer, offset);
//   if (auto* ok = result.success()) { handle(ok->message); offset += ok->bytesConsumed; }
//   else if (result.needsMoreData()) { /* wait for bytes, call again at the same offset */ }
//   else { /* result.invalidFrame()->reason: nothing after offset can be framed */ }
//
// Bodies are JSON written in field order (compact, dates as seconds since
// 2001, bytes as Base64); withContent() and decode<T>() take any record with
// `Json toJson() const` and `static T fromJson(const Json&)`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/Json.hpp"
#include "tavrin-wire/ControlMessageType.hpp"

namespace tavrin::wire {

/// A message that cannot be framed: its payload does not fit the 32-bit length field.
class ControlMessageFramingError : public platform::foundation::Error {
 public:
  explicit ControlMessageFramingError(std::uint64_t payloadSize);
};

struct ControlMessageParseResult;

/// The checked 5-byte header at an offset: the kind and the announced length.
struct ControlFrameHeader {
  static constexpr std::size_t size = 5;
  ControlMessageType type = ControlMessageType::ping;
  std::uint32_t payloadLength = 0;

  /// The frame's whole length, header included.
  [[nodiscard]] std::size_t frameLength() const noexcept { return size + payloadLength; }
  /// The header bytes for a payload of `payloadSize`; throws ControlMessageFramingError from 2^32 on.
  [[nodiscard]] static std::array<std::uint8_t, size> encode(ControlMessageType type, std::size_t payloadSize);
};

struct ControlMessage {
  ControlMessageType type = ControlMessageType::ping;
  platform::foundation::Bytes payload;

  ControlMessage() = default;
  explicit ControlMessage(ControlMessageType type, platform::foundation::Bytes payload = {})
      : type(type), payload(std::move(payload)) {}

  /// A message whose payload is the JSON of `content`; the encoder's error is thrown unchanged.
  template <typename Content>
  [[nodiscard]] static ControlMessage withContent(ControlMessageType type, const Content& content) {
    return ControlMessage(type, platform::foundation::encodeJsonBytes(content.toJson()));
  }
  /// A message whose payload is the given JSON value, written compactly.
  [[nodiscard]] static ControlMessage withJson(ControlMessageType type, const Json& json);

  /// The frame bytes. Throws ControlMessageFramingError for a payload of 2^32 bytes or more;
  /// no cap is tested when sending.
  [[nodiscard]] platform::foundation::Bytes serialize() const;
  /// Appends the frame bytes to `out`; throws as serialize().
  void serialize(platform::foundation::Bytes& out) const;

  /// Reads one frame at `offset` of `buffer`. Never throws and never reads past the buffer;
  /// a partial frame reads at most its 5 header bytes. The payload is copied.
  [[nodiscard]] static ControlMessageParseResult deserialize(platform::foundation::ByteView buffer,
                                                             std::int64_t offset = 0);

  /// Decodes the payload as T; JSON errors (platform::foundation::JsonDecodingError) are thrown unchanged.
  template <typename T>
  [[nodiscard]] T decode() const {
    return T::fromJson(platform::foundation::parseJson(platform::foundation::ByteView(payload)));
  }

  /// {"type": byte, "payload": Base64}; both keys required on decoding.
  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static ControlMessage fromJson(const Json& json);

  friend bool operator==(const ControlMessage&, const ControlMessage&) = default;
};

/// The outcome of one parse step.
struct ControlMessageParseResult {
  /// A whole frame: the message and the frame's length (header and payload).
  struct Success {
    ControlMessage message;
    std::size_t bytesConsumed = 0;
    friend bool operator==(const Success&, const Success&) = default;
  };
  /// The bytes at the offset cannot be a frame.
  struct InvalidFrame {
    std::string reason;
    friend bool operator==(const InvalidFrame&, const InvalidFrame&) = default;
  };
  /// A valid beginning of a frame that is not complete yet.
  struct NeedMoreData {
    friend bool operator==(const NeedMoreData&, const NeedMoreData&) = default;
  };

  std::variant<NeedMoreData, Success, InvalidFrame> outcome;

  [[nodiscard]] bool needsMoreData() const noexcept { return std::holds_alternative<NeedMoreData>(outcome); }
  [[nodiscard]] const Success* success() const noexcept { return std::get_if<Success>(&outcome); }
  [[nodiscard]] Success* success() noexcept { return std::get_if<Success>(&outcome); }
  [[nodiscard]] const InvalidFrame* invalidFrame() const noexcept { return std::get_if<InvalidFrame>(&outcome); }

  friend bool operator==(const ControlMessageParseResult&, const ControlMessageParseResult&) = default;
};

/// The header step of the parser alone (offset, buffer, kind and cap checks):
/// a header, needMoreData for fewer than 5 bytes, or the invalid frame's reason.
struct ControlFrameHeaderResult {
  std::variant<ControlMessageParseResult::NeedMoreData, ControlFrameHeader, ControlMessageParseResult::InvalidFrame>
      outcome;
};
[[nodiscard]] ControlFrameHeaderResult parseControlFrameHeader(platform::foundation::ByteView buffer,
                                                               std::int64_t offset = 0);

}  // namespace tavrin::wire
