#include "tavrin-wire/AudioPacketHeader.hpp"

#include "tavrin-wire/detail/MediaHeaderCoding.hpp"

namespace tavrin::wire {

void AudioPacketHeader::serialize(std::span<std::uint8_t> into) const noexcept {
  if (into.data() == nullptr || into.size() < static_cast<std::size_t>(tavrinAudioHeaderSize)) return;
  platform::foundation::FixedByteWriter w(into.first(tavrinAudioHeaderSize));
  w.u32le(magic);
  w.u32le(version);
  w.u8(static_cast<std::uint8_t>(codec));
  w.u8(flags.rawValue());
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
}

platform::foundation::Bytes AudioPacketHeader::serialize() const {
  return detail::serializeHeader<tavrinAudioHeaderSize>(*this);
}

std::optional<AudioPacketHeader> AudioPacketHeader::deserialize(platform::foundation::ByteView from) {
  auto r = detail::openHeader(from, tavrinAudioHeaderSize, tavrinAudioRegistrationMagic);
  if (!r) return std::nullopt;
  auto codec = media::audioCodecFromRawValue(r->u8());
  if (!codec) return std::nullopt;
  AudioPacketHeader h;
  h.codec = *codec;
  h.flags = AudioPacketFlags(r->u8());
  // Not interpreted, but kept as the sender wrote it: with header
  // authentication the receiver must serialize the bytes that were sealed.
  h.reserved = r->u8();
  h.streamID = r->u16le();
  h.sequenceNumber = r->u32le();
  h.timestamp = r->u64le();
  h.frameNumber = r->u32le();
  h.fragmentIndex = r->u16le();
  h.fragmentCount = r->u16le();
  h.payloadLength = r->u16le();
  h.frameByteCount = r->u32le();
  h.sampleRate = r->u32le();
  h.channelCount = r->u8();
  h.samplesPerFrame = r->u16le();
  h.checksum = r->u32le();
  return h;
}

}  // namespace tavrin::wire
