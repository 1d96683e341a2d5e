// The library's media protocol constants: magics, version, sizes, the
// supported feature set, and the two small rules that derive from them.
#pragma once

#include <cstdint>

#include "Quarn/wire-format/QuarnFeatureSet.hpp"

namespace quarn {

/// "QRAN" read big-endian; first field of FrameHeader (wire bytes 4E 41 52 51).
inline constexpr std::uint32_t quarnProtocolMagic = 0x5152414E;
/// Version byte of both media headers.
inline constexpr std::uint8_t quarnProtocolVersion = 3;
/// Everything this library supports: all five named features.
inline constexpr QuarnFeatureSet quarnSupportedFeatures{0x1F};
/// "QRNF": registration of a video stream.
inline constexpr std::uint32_t quarnVideoRegistrationMagic = 0x51524E46;
/// "QRNA": registration of an audio stream, and the first field of AudioPacketHeader.
inline constexpr std::uint32_t quarnAudioRegistrationMagic = 0x51524E41;
/// "QRNQ": registration of a quality-test stream.
inline constexpr std::uint32_t quarnQualityTestRegistrationMagic = 0x51524E51;
/// "QRNU": first field of the reliable channel's packet header.
inline constexpr std::uint32_t quarnReliablePacketMagic = 0x51524E55;
inline constexpr int quarnDefaultMaxPacketSize = 1200;
/// Bytes of FrameHeader.
inline constexpr int quarnHeaderSize = 61;
/// Bytes of AudioPacketHeader.
inline constexpr int quarnAudioHeaderSize = 47;
/// Bytes of authentication tag a media packet reserves besides its header.
inline constexpr int quarnMediaAuthTagSize = 16;

/// Payload bytes per packet: maxPacketSize - 61 - 16 when positive, else
/// what the default 1200-byte packet leaves (1123).
[[nodiscard]] int quarnPayloadSize(int maxPacketSize);

/// A payload's checksum is checked unless it is encrypted and the checksum is 0.
[[nodiscard]] bool quarnShouldValidatePayloadChecksum(bool isEncrypted, std::uint32_t checksum);

}  // namespace quarn
