// The library's 61-byte little-endian video packet header and its flags.
// (The product's wire protocol has types of the same names in tavrin::wire;
// these are the library's own.)
//
//   quarn::FrameHeader h(FrameFlags::keyframe, stream, seq, ts, frame, 0, 1, len, len, crc,
//                        QuarnContentRect{0, 0, 1920, 1080}, token, epoch);
//   Bytes wire = h.serialize();
//   auto back = quarn::FrameHeader::deserialize(wire);   // std::nullopt for bad input
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "Quarn/wire-format/QuarnContentRect.hpp"
#include "Quarn/wire-format/QuarnProtocolConstants.hpp"
#include "platform/foundation/Bytes.hpp"

namespace quarn {

/// Flags over a 16-bit raw value; unnamed bits pass through unchanged.
struct FrameFlags {
  std::uint16_t rawValue = 0;

  constexpr FrameFlags() = default;
  constexpr explicit FrameFlags(std::uint16_t raw) : rawValue(raw) {}

  static const FrameFlags keyframe;
  static const FrameFlags endOfFrame;
  static const FrameFlags parameterSet;
  static const FrameFlags discontinuity;
  static const FrameFlags priority;
  static const FrameFlags repeatedFrame;
  static const FrameFlags fecParity;
  static const FrameFlags encryptedPayload;

  [[nodiscard]] constexpr bool contains(FrameFlags other) const { return (rawValue & other.rawValue) == other.rawValue; }
  constexpr void insert(FrameFlags other) { rawValue = static_cast<std::uint16_t>(rawValue | other.rawValue); }
  constexpr void remove(FrameFlags other) { rawValue = static_cast<std::uint16_t>(rawValue & ~other.rawValue); }
  friend constexpr FrameFlags operator|(FrameFlags a, FrameFlags b) { return FrameFlags(static_cast<std::uint16_t>(a.rawValue | b.rawValue)); }
  friend constexpr FrameFlags operator&(FrameFlags a, FrameFlags b) { return FrameFlags(static_cast<std::uint16_t>(a.rawValue & b.rawValue)); }
  friend constexpr bool operator==(FrameFlags, FrameFlags) = default;
};

inline constexpr FrameFlags FrameFlags::keyframe{0x0001};
inline constexpr FrameFlags FrameFlags::endOfFrame{0x0002};
inline constexpr FrameFlags FrameFlags::parameterSet{0x0004};
inline constexpr FrameFlags FrameFlags::discontinuity{0x0008};
inline constexpr FrameFlags FrameFlags::priority{0x0010};
inline constexpr FrameFlags FrameFlags::repeatedFrame{0x0200};
inline constexpr FrameFlags FrameFlags::fecParity{0x0400};
inline constexpr FrameFlags FrameFlags::encryptedPayload{0x0800};

struct FrameHeader {
  static constexpr std::size_t size = 61;

  std::uint32_t magic = quarnProtocolMagic;
  std::uint8_t version = quarnProtocolVersion;
  FrameFlags flags;
  std::uint16_t streamID = 0;
  std::uint32_t sequenceNumber = 0;
  std::uint64_t timestamp = 0;
  std::uint32_t frameNumber = 0;
  std::uint16_t fragmentIndex = 0;
  std::uint16_t fragmentCount = 0;
  std::uint32_t payloadLength = 0;
  std::uint32_t frameByteCount = 0;
  std::uint32_t checksum = 0;
  float contentRectX = 0;
  float contentRectY = 0;
  float contentRectWidth = 0;
  float contentRectHeight = 0;
  std::uint16_t dimensionToken = 0;
  std::uint16_t epoch = 0;

  FrameHeader() = default;
  /// Magic and version are the library's; the rectangle is narrowed to floats.
  FrameHeader(FrameFlags flags, std::uint16_t streamID, std::uint32_t sequenceNumber, std::uint64_t timestamp,
              std::uint32_t frameNumber, std::uint16_t fragmentIndex, std::uint16_t fragmentCount,
              std::uint32_t payloadLength, std::uint32_t frameByteCount, std::uint32_t checksum,
              QuarnContentRect contentRect, std::uint16_t dimensionToken, std::uint16_t epoch);

  /// The four float fields widened to double precision.
  [[nodiscard]] QuarnContentRect contentRect() const;

  /// A new 61-byte buffer.
  [[nodiscard]] platform::foundation::Bytes serialize() const;
  /// Writes the 61 bytes at the start of `buffer`; does nothing when it is shorter.
  void serialize(std::span<std::uint8_t> buffer) const;
  /// No value for fewer than 61 bytes, a wrong magic or a version other than 3.
  /// Bytes after the first 61 are ignored.
  [[nodiscard]] static std::optional<FrameHeader> deserialize(platform::foundation::ByteView data);

  friend bool operator==(const FrameHeader&, const FrameHeader&) = default;
};

}  // namespace quarn
