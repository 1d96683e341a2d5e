// The fixed 65-byte header that starts every video media packet, its flag
// set, and the media packet size constants. The layout is little-endian with
// no gaps; the media security layer authenticates exactly the bytes that
// serialize(into:) writes, so they are fixed to the bit.
//
//   FrameHeader header({.flags = FrameFlags::keyframe, .streamID = 1, .sequenceNumber = 9,
//                       .timestamp = t, .frameNumber = 3, .fragmentIndex = 0, .fragmentCount = 2,
//                       .payloadLength = 1119, .frameByteCount = 2000, .checksum = 0,
//                       .contentRect = {{0, 0}, {1920, 1080}}});
//   std::array<std::uint8_t, tavrinHeaderSize> bytes;
//   header.serialize(bytes);                          // no allocation
//   auto back = FrameHeader::deserialize(packet);     // no value for a bad header
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/foundation/Bytes.hpp"
#include "tavrin-core/TavrinGeometry.hpp"
#include "tavrin-wire/TavrinWireProtocol.hpp"
#include "tavrin-wire/detail/OptionSet.hpp"

namespace tavrin::wire {

/// "TAVG", first letter in the most significant byte; 47 56 41 54 on the wire.
inline constexpr std::uint32_t tavrinProtocolMagic = 0x54415647;
/// Bytes of a video frame header.
inline constexpr int tavrinHeaderSize = 65;
/// Bytes of the authentication tag of an encrypted media packet.
inline constexpr int tavrinMediaAuthTagSize = 16;
/// Default largest media packet: header, payload and tag.
inline constexpr int tavrinDefaultMaxPacketSize = 1200;

/// Payload bytes of one video packet: maxPacketSize − 65 − 16 when positive, else 1119
/// (the default packet's budget).
[[nodiscard]] std::int64_t tavrinPayloadSize(std::int64_t maxPacketSize = tavrinDefaultMaxPacketSize) noexcept;

struct FrameFlags : detail::OptionSet<FrameFlags, std::uint16_t> {
  using OptionSet::OptionSet;
  static const FrameFlags keyframe;
  static const FrameFlags endOfFrame;
  static const FrameFlags parameterSet;
  static const FrameFlags discontinuity;
  static const FrameFlags priority;
  static const FrameFlags desktopStream;
  static const FrameFlags fecParity;
  static const FrameFlags encryptedPayload;
  static const FrameFlags proResCodec;
};
inline constexpr FrameFlags FrameFlags::keyframe{0x0001};
inline constexpr FrameFlags FrameFlags::endOfFrame{0x0002};
inline constexpr FrameFlags FrameFlags::parameterSet{0x0004};
inline constexpr FrameFlags FrameFlags::discontinuity{0x0008};
inline constexpr FrameFlags FrameFlags::priority{0x0010};
inline constexpr FrameFlags FrameFlags::desktopStream{0x0100};
inline constexpr FrameFlags FrameFlags::fecParity{0x0400};
inline constexpr FrameFlags FrameFlags::encryptedPayload{0x0800};
inline constexpr FrameFlags FrameFlags::proResCodec{0x1000};

struct FrameHeader {
  /// What a sender chooses; magic and version take their constants.
  struct Parameters {
    FrameFlags flags{};
    std::uint16_t streamID = 0;
    std::uint32_t sequenceNumber = 0;
    std::uint64_t timestamp = 0;
    std::uint32_t frameNumber = 0;
    std::uint16_t fragmentIndex = 0;
    std::uint16_t fragmentCount = 0;
    std::uint8_t fecBlockSize = 0;
    std::uint32_t payloadLength = 0;
    std::uint32_t frameByteCount = 0;
    std::uint32_t checksum = 0;
    /// Stored as the nearest single-precision values (beyond the float range: ±infinity).
    Rect contentRect;
    std::uint16_t dimensionToken = 0;
    std::uint16_t epoch = 0;
  };

  FrameHeader() = default;
  explicit FrameHeader(const Parameters& parameters);

  std::uint32_t magic = tavrinProtocolMagic;
  std::uint32_t version = TavrinWireProtocol::currentMediaPacketVersion;
  FrameFlags flags{};
  std::uint16_t streamID = 0;
  std::uint32_t sequenceNumber = 0;
  std::uint64_t timestamp = 0;
  std::uint32_t frameNumber = 0;
  std::uint16_t fragmentIndex = 0;
  std::uint16_t fragmentCount = 0;
  std::uint8_t fecBlockSize = 0;
  std::uint32_t payloadLength = 0;
  std::uint32_t frameByteCount = 0;
  std::uint32_t checksum = 0;
  float contentRectX = 0;
  float contentRectY = 0;
  float contentRectWidth = 0;
  float contentRectHeight = 0;
  std::uint16_t dimensionToken = 0;
  std::uint16_t epoch = 0;

  /// The four stored floats, widened.
  [[nodiscard]] Rect contentRect() const;
  /// All four finite, width and height at least 0, |x|, |y|, width and height at most 1,000,000.
  [[nodiscard]] bool hasValidContentRect() const;

  /// The 65 wire bytes, written from the stored fields as they are.
  [[nodiscard]] platform::foundation::Bytes serialize() const;
  /// Writes the 65 bytes at the start of `into`; writes nothing when the region is null or
  /// shorter. Bytes after the 65th are untouched; allocates nothing.
  void serialize(std::span<std::uint8_t> into) const noexcept;
  /// The header at the start of `from`, or no value: too short, wrong magic, any version
  /// other than the current one, or an invalid content rectangle. Later bytes are ignored.
  [[nodiscard]] static std::optional<FrameHeader> deserialize(platform::foundation::ByteView from);

  friend bool operator==(const FrameHeader&, const FrameHeader&) = default;
};

}  // namespace tavrin::wire
