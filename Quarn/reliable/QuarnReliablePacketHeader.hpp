// The fixed 26-byte header that starts every datagram of the reliable
// channel: packet kind, the packet's own sequence number, a piggybacked
// cumulative and selective acknowledgement, fragment position and the length
// of the payload that follows. All fields are little-endian, without padding:
//
//   offset 0 magic (0x51524E55, bytes 55 4E 52 51)   4 version (3)   5 flags
//          6 streamID   8 sequence   12 ackSequence   16 ackBitmap
//          20 fragmentIndex   22 fragmentCount   24 payloadLength
//
//   QuarnReliablePacketHeader header(QuarnReliablePacketFlags::reliable, 0, seq, ack, bitmap, 0, 1, n);
//   Bytes datagram = header.serialize();  append(datagram, payload);
//   if (auto read = QuarnReliablePacketHeader::deserialize(datagram)) ...
//
// The reader checks only the length, the magic and the version; whether the
// payload length and fragment fields make sense is the channel's decision.
// The acknowledgement fields sit at fixed offsets so that a retransmission
// can refresh them in an already serialised packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/foundation/Bytes.hpp"

namespace quarn {

inline constexpr std::size_t quarnReliableHeaderSize = 26;
/// Most payload bytes in one reliable datagram: a full datagram is 1,200 bytes.
inline constexpr std::size_t quarnReliableMaxFragmentPayload = 1174;

/// A set of packet-kind bits. Unnamed bits (0x20, 0x40, 0x80) are kept as read.
struct QuarnReliablePacketFlags {
  std::uint8_t rawValue = 0;

  /// Carries a sequence number and must be acknowledged.
  static const QuarnReliablePacketFlags reliable;
  /// The payload is one fragment of a larger message.
  static const QuarnReliablePacketFlags fragment;
  /// Only acknowledgement fields, no payload.
  static const QuarnReliablePacketFlags ackOnly;
  /// Belongs to the session handshake lane.
  static const QuarnReliablePacketFlags hello;
  /// Only on an acknowledgement: the sender closed the channel (closeTransport).
  static const QuarnReliablePacketFlags fin;

  [[nodiscard]] constexpr bool contains(QuarnReliablePacketFlags other) const noexcept {
    return (rawValue & other.rawValue) == other.rawValue;
  }
  friend constexpr QuarnReliablePacketFlags operator|(QuarnReliablePacketFlags a, QuarnReliablePacketFlags b) noexcept {
    return {static_cast<std::uint8_t>(a.rawValue | b.rawValue)};
  }
  friend constexpr bool operator==(QuarnReliablePacketFlags, QuarnReliablePacketFlags) = default;
};

inline constexpr QuarnReliablePacketFlags QuarnReliablePacketFlags::reliable{0x01};
inline constexpr QuarnReliablePacketFlags QuarnReliablePacketFlags::fragment{0x02};
inline constexpr QuarnReliablePacketFlags QuarnReliablePacketFlags::ackOnly{0x04};
inline constexpr QuarnReliablePacketFlags QuarnReliablePacketFlags::hello{0x08};
inline constexpr QuarnReliablePacketFlags QuarnReliablePacketFlags::fin{0x10};

struct QuarnReliablePacketHeader {
  static constexpr std::uint32_t magicValue = 0x51524E55;
  static constexpr std::uint8_t versionValue = 3;
  /// Byte offsets that a retransmission rewrites in place.
  static constexpr std::size_t ackSequenceOffset = 12;
  static constexpr std::size_t ackBitmapOffset = 16;

  std::uint32_t magic = magicValue;
  std::uint8_t version = versionValue;
  QuarnReliablePacketFlags flags;
  std::uint16_t streamID = 0;
  std::uint32_t sequence = 0;
  /// The sender's highest contiguously received reliable sequence number.
  std::uint32_t ackSequence = 0;
  /// Bit i set: sequence ackSequence + 1 + i (modulo 2^32) was received.
  std::uint32_t ackBitmap = 0;
  std::uint16_t fragmentIndex = 0;
  std::uint16_t fragmentCount = 1;
  std::uint16_t payloadLength = 0;

  /// Magic and version always take their fixed values.
  QuarnReliablePacketHeader(QuarnReliablePacketFlags flags, std::uint16_t streamID, std::uint32_t sequence,
                            std::uint32_t ackSequence, std::uint32_t ackBitmap, std::uint16_t fragmentIndex,
                            std::uint16_t fragmentCount, std::uint16_t payloadLength);

  /// The 26 header bytes; the caller appends the payload.
  [[nodiscard]] platform::foundation::Bytes serialize() const;
  /// Writes the 26 header bytes at `out`, which must have room for them.
  void serializeInto(std::uint8_t* out) const;
  /// None for fewer than 26 bytes, another magic or another version. Reads
  /// relative to the view's first byte; bytes after offset 25 are not looked at.
  [[nodiscard]] static std::optional<QuarnReliablePacketHeader> deserialize(platform::foundation::ByteView bytes);

  friend bool operator==(const QuarnReliablePacketHeader&, const QuarnReliablePacketHeader&) = default;
};

}  // namespace quarn
