#include "Quarn/wire-format/AudioPacketHeader.hpp"

#include "platform/foundation/ByteCoding.hpp"

namespace quarn {

namespace fd = platform::foundation;

std::optional<QuarnAudioCodec> audioCodecFromRawValue(std::uint8_t raw) {
  switch (raw) {
    case 1: return QuarnAudioCodec::aacLC;
    case 2: return QuarnAudioCodec::pcm16LE;
    default: return std::nullopt;
  }
}

AudioPacketHeader::AudioPacketHeader(QuarnAudioCodec codec, AudioPacketFlags flags, std::uint16_t streamID,
                                     std::uint32_t sequenceNumber, std::uint64_t timestamp, std::uint32_t frameNumber,
                                     std::uint16_t fragmentIndex, std::uint16_t fragmentCount,
                                     std::uint16_t payloadLength, std::uint32_t frameByteCount,
                                     std::uint32_t sampleRate, std::uint8_t channelCount,
                                     std::uint16_t samplesPerFrame, std::uint32_t checksum)
    : codec(codec),
      flags(flags),
      streamID(streamID),
      sequenceNumber(sequenceNumber),
      timestamp(timestamp),
      frameNumber(frameNumber),
      fragmentIndex(fragmentIndex),
      fragmentCount(fragmentCount),
      payloadLength(payloadLength),
      frameByteCount(frameByteCount),
      sampleRate(sampleRate),
      channelCount(channelCount),
      samplesPerFrame(samplesPerFrame),
      checksum(checksum) {}

fd::Bytes AudioPacketHeader::serialize() const {
  fd::ByteWriter w;
  w.u32le(magic);
  w.u8(version);
  w.u8(rawValue(codec));
  w.u8(flags.rawValue);
  w.u8(reserved);
  w.u16le(streamID);
  w.u32le(sequenceNumber);
  w.u64le(timestamp);
  w.u32le(frameNumber);
  w.u16le(fragmentIndex);
  w.u16le(fragmentCount);
  w.u16le(payloadLength);
  w.u32le(frameByteCount);
  w.u32le(sampleRate);
  w.u8(channelCount);
  w.u16le(samplesPerFrame);
  w.u32le(checksum);
  return std::move(w).take();
}

std::optional<AudioPacketHeader> AudioPacketHeader::deserialize(fd::ByteView data) {
  if (data.size() < size) return std::nullopt;
  fd::ByteReader r(data.first(size));
  AudioPacketHeader h;
  h.magic = r.u32le();
  if (h.magic != quarnAudioRegistrationMagic) return std::nullopt;
  h.version = r.u8();
  if (h.version != quarnProtocolVersion) return std::nullopt;
  auto codec = audioCodecFromRawValue(r.u8());
  if (!codec) return std::nullopt;
  h.codec = *codec;
  h.flags = AudioPacketFlags(r.u8());
  r.skip(1);  // reserved: read, but the value holds 0
  h.reserved = 0;
  h.streamID = r.u16le();
  h.sequenceNumber = r.u32le();
  h.timestamp = r.u64le();
  h.frameNumber = r.u32le();
  h.fragmentIndex = r.u16le();
  h.fragmentCount = r.u16le();
  h.payloadLength = r.u16le();
  h.frameByteCount = r.u32le();
  h.sampleRate = r.u32le();
  h.channelCount = r.u8();
  h.samplesPerFrame = r.u16le();
  h.checksum = r.u32le();
  return h;
}

}  // namespace quarn
