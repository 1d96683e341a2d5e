// The library's 47-byte little-endian audio packet header, its flags and
// codec identifier. (The product's wire protocol has types of the same
// names in tavrin::wire; these are the library's own.)
//
//   quarn::AudioPacketHeader h(QuarnAudioCodec::pcm16LE, {}, stream, seq, ts, frame, 0, 1,
//                              len, len, 48000, 2, 480, crc);
//   auto back = quarn::AudioPacketHeader::deserialize(h.serialize());
#pragma once

#include <cstdint>
#include <optional>

#include "Quarn/wire-format/QuarnProtocolConstants.hpp"
#include "platform/foundation/Bytes.hpp"

namespace quarn {

/// Flags over an 8-bit raw value; unnamed bits pass through unchanged.
struct AudioPacketFlags {
  std::uint8_t rawValue = 0;

  constexpr AudioPacketFlags() = default;
  constexpr explicit AudioPacketFlags(std::uint8_t raw) : rawValue(raw) {}

  static const AudioPacketFlags discontinuity;
  static const AudioPacketFlags encryptedPayload;

  [[nodiscard]] constexpr bool contains(AudioPacketFlags other) const { return (rawValue & other.rawValue) == other.rawValue; }
  constexpr void insert(AudioPacketFlags other) { rawValue = static_cast<std::uint8_t>(rawValue | other.rawValue); }
  constexpr void remove(AudioPacketFlags other) { rawValue = static_cast<std::uint8_t>(rawValue & ~other.rawValue); }
  friend constexpr AudioPacketFlags operator|(AudioPacketFlags a, AudioPacketFlags b) {
    return AudioPacketFlags(static_cast<std::uint8_t>(a.rawValue | b.rawValue));
  }
  friend constexpr bool operator==(AudioPacketFlags, AudioPacketFlags) = default;
};

inline constexpr AudioPacketFlags AudioPacketFlags::discontinuity{0x01};
inline constexpr AudioPacketFlags AudioPacketFlags::encryptedPayload{0x02};

/// The library's audio codec identifier.
enum class QuarnAudioCodec : std::uint8_t {
  aacLC = 1,
  pcm16LE = 2,
};

[[nodiscard]] constexpr std::uint8_t rawValue(QuarnAudioCodec codec) { return static_cast<std::uint8_t>(codec); }
/// 1 and 2 only.
[[nodiscard]] std::optional<QuarnAudioCodec> audioCodecFromRawValue(std::uint8_t raw);

struct AudioPacketHeader {
  static constexpr std::size_t size = 47;

  std::uint32_t magic = quarnAudioRegistrationMagic;
  std::uint8_t version = quarnProtocolVersion;
  QuarnAudioCodec codec = QuarnAudioCodec::aacLC;
  AudioPacketFlags flags;
  /// Written as held; 0 after a parse.
  std::uint8_t reserved = 0;
  std::uint16_t streamID = 0;
  std::uint32_t sequenceNumber = 0;
  std::uint64_t timestamp = 0;
  std::uint32_t frameNumber = 0;
  std::uint16_t fragmentIndex = 0;
  std::uint16_t fragmentCount = 0;
  std::uint16_t payloadLength = 0;
  std::uint32_t frameByteCount = 0;
  std::uint32_t sampleRate = 0;
  std::uint8_t channelCount = 0;
  std::uint16_t samplesPerFrame = 0;
  std::uint32_t checksum = 0;

  AudioPacketHeader() = default;
  /// Magic and version are the library's, `reserved` is 0.
  AudioPacketHeader(QuarnAudioCodec codec, AudioPacketFlags flags, std::uint16_t streamID, std::uint32_t sequenceNumber,
                    std::uint64_t timestamp, std::uint32_t frameNumber, std::uint16_t fragmentIndex,
                    std::uint16_t fragmentCount, std::uint16_t payloadLength, std::uint32_t frameByteCount,
                    std::uint32_t sampleRate, std::uint8_t channelCount, std::uint16_t samplesPerFrame,
                    std::uint32_t checksum);

  /// A new 47-byte buffer.
  [[nodiscard]] platform::foundation::Bytes serialize() const;
  /// No value for fewer than 47 bytes, a wrong magic, a version other than 3
  /// or a codec byte other than 1 and 2.
  [[nodiscard]] static std::optional<AudioPacketHeader> deserialize(platform::foundation::ByteView data);

  friend bool operator==(const AudioPacketHeader&, const AudioPacketHeader&) = default;
};

}  // namespace quarn
