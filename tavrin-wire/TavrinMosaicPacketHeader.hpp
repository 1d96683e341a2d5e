// The fixed 69-byte header of a mosaic media-unit packet, and its flag set.
// A mosaic stream sends each encoded tile or codec unit as one or more such
// packets (see TavrinMosaicMediaUnitPacketizer). Same encoding rules as the
// video frame header: little-endian, no gaps, serialize(into:) writes exactly
// the bytes that the media security layer authenticates.
//
//   TavrinMosaicPacketHeader h{.flags = TavrinMosaicPacketFlags::endOfUnit, .streamID = 2, ...};
//   auto back = TavrinMosaicPacketHeader::deserialize(packet);   // no value for a bad header
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/foundation/Bytes.hpp"
#include "tavrin-wire/FrameHeader.hpp"
#include "tavrin-wire/TavrinWireProtocol.hpp"
#include "tavrin-wire/detail/OptionSet.hpp"

namespace tavrin::wire {

/// "TAMU", first letter in the most significant byte; 55 4D 41 54 on the wire.
inline constexpr std::uint32_t tavrinMosaicMediaMagic = 0x54414D55;
/// Bytes of a mosaic header.
inline constexpr int tavrinMosaicHeaderSize = 69;

/// Payload bytes of one mosaic packet: maxPacketSize − 69 − 16 when positive, else 1115.
[[nodiscard]] std::int64_t tavrinMosaicPayloadSize(std::int64_t maxPacketSize = tavrinDefaultMaxPacketSize) noexcept;

struct TavrinMosaicPacketFlags : detail::OptionSet<TavrinMosaicPacketFlags, std::uint16_t> {
  using OptionSet::OptionSet;
  static const TavrinMosaicPacketFlags keyframe;
  static const TavrinMosaicPacketFlags endOfUnit;
  static const TavrinMosaicPacketFlags parameterSet;
  static const TavrinMosaicPacketFlags discontinuity;
  static const TavrinMosaicPacketFlags priority;
  static const TavrinMosaicPacketFlags atomicGroup;
  static const TavrinMosaicPacketFlags retainedTransform;
  static const TavrinMosaicPacketFlags fecParity;
  static const TavrinMosaicPacketFlags encryptedPayload;
  static const TavrinMosaicPacketFlags proResCodec;
};
inline constexpr TavrinMosaicPacketFlags TavrinMosaicPacketFlags::keyframe{0x0001};
inline constexpr TavrinMosaicPacketFlags TavrinMosaicPacketFlags::endOfUnit{0x0002};
inline constexpr TavrinMosaicPacketFlags TavrinMosaicPacketFlags::parameterSet{0x0004};
inline constexpr TavrinMosaicPacketFlags TavrinMosaicPacketFlags::discontinuity{0x0008};
inline constexpr TavrinMosaicPacketFlags TavrinMosaicPacketFlags::priority{0x0010};
inline constexpr TavrinMosaicPacketFlags TavrinMosaicPacketFlags::atomicGroup{0x0020};
inline constexpr TavrinMosaicPacketFlags TavrinMosaicPacketFlags::retainedTransform{0x0040};
inline constexpr TavrinMosaicPacketFlags TavrinMosaicPacketFlags::fecParity{0x0400};
inline constexpr TavrinMosaicPacketFlags TavrinMosaicPacketFlags::encryptedPayload{0x0800};
inline constexpr TavrinMosaicPacketFlags TavrinMosaicPacketFlags::proResCodec{0x1000};

struct TavrinMosaicPacketHeader {
  std::uint32_t magic = tavrinMosaicMediaMagic;
  std::uint32_t version = TavrinWireProtocol::currentMediaPacketVersion;
  TavrinMosaicPacketFlags flags{};
  std::uint16_t streamID = 0;
  std::uint32_t packetSequence = 0;
  std::uint64_t timestamp = 0;
  std::uint32_t tilePlanEpoch = 0;
  std::uint32_t mediaEpoch = 0;
  std::uint16_t mediaUnitIndex = 0;
  std::uint16_t tileIndex = 0;
  std::uint16_t transportGroupIndex = 0;
  std::uint16_t presentationGroupIndex = 0;
  std::uint32_t unitFrameNumber = 0;
  std::uint32_t tileVersion = 0;
  std::uint32_t dependencyVersion = 0;
  std::uint16_t fragmentIndex = 0;
  std::uint16_t fragmentCount = 0;
  /// Carries the expected media unit count (0: none).
  std::uint8_t fecBlockSize = 0;
  std::uint32_t payloadLength = 0;
  std::uint32_t unitByteCount = 0;
  /// CRC-32 of this packet's fragment bytes.
  std::uint32_t checksum = 0;

  /// No value when fecBlockSize is 0, else fecBlockSize.
  [[nodiscard]] std::optional<std::uint16_t> expectedMediaUnitCount() const {
    if (fecBlockSize == 0) return std::nullopt;
    return fecBlockSize;
  }

  /// The 69 wire bytes, written from the stored fields as they are.
  [[nodiscard]] platform::foundation::Bytes serialize() const;
  /// Writes the 69 bytes at the start of `into`; nothing when the region is null or shorter.
  /// Bytes after the 69th are untouched; allocates nothing.
  void serialize(std::span<std::uint8_t> into) const noexcept;
  /// The header at the start of `from`, or no value: too short, wrong magic or version.
  /// No relation between fields is checked; later bytes are ignored.
  [[nodiscard]] static std::optional<TavrinMosaicPacketHeader> deserialize(platform::foundation::ByteView from);

  friend bool operator==(const TavrinMosaicPacketHeader&, const TavrinMosaicPacketHeader&) = default;
};

}  // namespace tavrin::wire
