// The fixed 50-byte header of an audio media packet, and its flag set. Same
// encoding rules as the video frame header: little-endian, no gaps, and
// serialize(into:) writes exactly the bytes that the media security layer
// authenticates.
//
//   AudioPacketHeader h{.codec = TavrinAudioCodec::aacLC, .streamID = 4, .sequenceNumber = 1, ...};
//   auto back = AudioPacketHeader::deserialize(packet);   // no value for a bad header
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/foundation/Bytes.hpp"
#include "tavrin-media/TavrinAudioConfiguration.hpp"
#include "tavrin-wire/TavrinWireProtocol.hpp"
#include "tavrin-wire/detail/OptionSet.hpp"

namespace tavrin::wire {

/// "TAVA", first letter in the most significant byte; 41 56 41 54 on the wire.
inline constexpr std::uint32_t tavrinAudioRegistrationMagic = 0x54415641;
/// Bytes of an audio packet header.
inline constexpr int tavrinAudioHeaderSize = 50;

struct AudioPacketFlags : detail::OptionSet<AudioPacketFlags, std::uint8_t> {
  using OptionSet::OptionSet;
  static const AudioPacketFlags discontinuity;
  static const AudioPacketFlags encryptedPayload;
};
inline constexpr AudioPacketFlags AudioPacketFlags::discontinuity{0x01};
inline constexpr AudioPacketFlags AudioPacketFlags::encryptedPayload{0x02};

struct AudioPacketHeader {
  std::uint32_t magic = tavrinAudioRegistrationMagic;
  std::uint32_t version = TavrinWireProtocol::currentMediaPacketVersion;
  media::TavrinAudioCodec codec = media::TavrinAudioCodec::aacLC;
  AudioPacketFlags flags{};
  /// Written as stored; the reader always returns 0. Anything that authenticates a packet
  /// must therefore cover the bytes as received, never a re-serialised header.
  std::uint8_t reserved = 0;
  std::uint16_t streamID = 0;
  std::uint32_t sequenceNumber = 0;
  std::uint64_t timestamp = 0;
  std::uint32_t frameNumber = 0;
  std::uint16_t fragmentIndex = 0;
  std::uint16_t fragmentCount = 0;
  /// 16 bits here, unlike the video and mosaic headers.
  std::uint16_t payloadLength = 0;
  std::uint32_t frameByteCount = 0;
  std::uint32_t sampleRate = 0;
  std::uint8_t channelCount = 0;
  std::uint16_t samplesPerFrame = 0;
  std::uint32_t checksum = 0;

  /// The 50 wire bytes, written from the stored fields as they are.
  [[nodiscard]] platform::foundation::Bytes serialize() const;
  /// Writes the 50 bytes at the start of `into`; nothing when the region is null or shorter.
  /// Bytes after the 50th are untouched; allocates nothing.
  void serialize(std::span<std::uint8_t> into) const noexcept;
  /// The header at the start of `from`, or no value: too short, wrong magic or version, or a
  /// codec byte other than 1 and 2. Byte 10 is not interpreted; `reserved` keeps it as received,
  /// so that serializing the header again gives the sender's bytes.
  [[nodiscard]] static std::optional<AudioPacketHeader> deserialize(platform::foundation::ByteView from);

  friend bool operator==(const AudioPacketHeader&, const AudioPacketHeader&) = default;
};

}  // namespace tavrin::wire
