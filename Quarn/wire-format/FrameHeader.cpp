#include "Quarn/wire-format/FrameHeader.hpp"

#include <cstring>

#include "platform/foundation/ByteCoding.hpp"

namespace quarn {

namespace fd = platform::foundation;

FrameHeader::FrameHeader(FrameFlags flags, std::uint16_t streamID, std::uint32_t sequenceNumber,
                         std::uint64_t timestamp, std::uint32_t frameNumber, std::uint16_t fragmentIndex,
                         std::uint16_t fragmentCount, std::uint32_t payloadLength, std::uint32_t frameByteCount,
                         std::uint32_t checksum, QuarnContentRect contentRect, std::uint16_t dimensionToken,
                         std::uint16_t epoch)
    : flags(flags),
      streamID(streamID),
      sequenceNumber(sequenceNumber),
      timestamp(timestamp),
      frameNumber(frameNumber),
      fragmentIndex(fragmentIndex),
      fragmentCount(fragmentCount),
      payloadLength(payloadLength),
      frameByteCount(frameByteCount),
      checksum(checksum),
      contentRectX(static_cast<float>(contentRect.x)),
      contentRectY(static_cast<float>(contentRect.y)),
      contentRectWidth(static_cast<float>(contentRect.width)),
      contentRectHeight(static_cast<float>(contentRect.height)),
      dimensionToken(dimensionToken),
      epoch(epoch) {}

QuarnContentRect FrameHeader::contentRect() const {
  return QuarnContentRect{contentRectX, contentRectY, contentRectWidth, contentRectHeight};
}

fd::Bytes FrameHeader::serialize() const {
  fd::Bytes out(size);
  serialize(std::span<std::uint8_t>(out));
  return out;
}

void FrameHeader::serialize(std::span<std::uint8_t> buffer) const {
  if (buffer.size() < size) return;
  fd::ByteWriter w;
  w.u32le(magic);
  w.u8(version);
  w.u16le(flags.rawValue);
  w.u16le(streamID);
  w.u32le(sequenceNumber);
  w.u64le(timestamp);
  w.u32le(frameNumber);
  w.u16le(fragmentIndex);
  w.u16le(fragmentCount);
  w.u32le(payloadLength);
  w.u32le(frameByteCount);
  w.u32le(checksum);
  w.f32le(contentRectX);
  w.f32le(contentRectY);
  w.f32le(contentRectWidth);
  w.f32le(contentRectHeight);
  w.u16le(dimensionToken);
  w.u16le(epoch);
  std::memcpy(buffer.data(), w.data().data(), size);
}

std::optional<FrameHeader> FrameHeader::deserialize(fd::ByteView data) {
  if (data.size() < size) return std::nullopt;
  fd::ByteReader r(data.first(size));
  FrameHeader h;
  h.magic = r.u32le();
  if (h.magic != quarnProtocolMagic) return std::nullopt;
  h.version = r.u8();
  if (h.version != quarnProtocolVersion) return std::nullopt;
  h.flags = FrameFlags(r.u16le());
  h.streamID = r.u16le();
  h.sequenceNumber = r.u32le();
  h.timestamp = r.u64le();
  h.frameNumber = r.u32le();
  h.fragmentIndex = r.u16le();
  h.fragmentCount = r.u16le();
  h.payloadLength = r.u32le();
  h.frameByteCount = r.u32le();
  h.checksum = r.u32le();
  h.contentRectX = r.f32le();
  h.contentRectY = r.f32le();
  h.contentRectWidth = r.f32le();
  h.contentRectHeight = r.f32le();
  h.dimensionToken = r.u16le();
  h.epoch = r.u16le();
  return h;
}

}  // namespace quarn
