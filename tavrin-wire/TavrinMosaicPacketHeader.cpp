#include "tavrin-wire/TavrinMosaicPacketHeader.hpp"

#include "tavrin-wire/detail/MediaHeaderCoding.hpp"

namespace tavrin::wire {

std::int64_t tavrinMosaicPayloadSize(std::int64_t maxPacketSize) noexcept {
  constexpr std::int64_t overhead = tavrinMosaicHeaderSize + tavrinMediaAuthTagSize;
  if (maxPacketSize <= overhead) return tavrinDefaultMaxPacketSize - overhead;
  return maxPacketSize - overhead;
}

void TavrinMosaicPacketHeader::serialize(std::span<std::uint8_t> into) const noexcept {
  if (into.data() == nullptr || into.size() < static_cast<std::size_t>(tavrinMosaicHeaderSize)) return;
  platform::foundation::FixedByteWriter w(into.first(tavrinMosaicHeaderSize));
  w.u32le(magic);
  w.u32le(version);
  w.u16le(flags.rawValue());
  w.u16le(streamID);
  w.u32le(packetSequence);
  w.u64le(timestamp);
  w.u32le(tilePlanEpoch);
  w.u32le(mediaEpoch);
  w.u16le(mediaUnitIndex);
  w.u16le(tileIndex);
  w.u16le(transportGroupIndex);
  w.u16le(presentationGroupIndex);
  w.u32le(unitFrameNumber);
  w.u32le(tileVersion);
  w.u32le(dependencyVersion);
  w.u16le(fragmentIndex);
  w.u16le(fragmentCount);
  w.u8(fecBlockSize);
  w.u32le(payloadLength);
  w.u32le(unitByteCount);
  w.u32le(checksum);
}

platform::foundation::Bytes TavrinMosaicPacketHeader::serialize() const {
  return detail::serializeHeader<tavrinMosaicHeaderSize>(*this);
}

std::optional<TavrinMosaicPacketHeader> TavrinMosaicPacketHeader::deserialize(platform::foundation::ByteView from) {
  auto r = detail::openHeader(from, tavrinMosaicHeaderSize, tavrinMosaicMediaMagic);
  if (!r) return std::nullopt;
  TavrinMosaicPacketHeader h;
  h.flags = TavrinMosaicPacketFlags(r->u16le());
  h.streamID = r->u16le();
  h.packetSequence = r->u32le();
  h.timestamp = r->u64le();
  h.tilePlanEpoch = r->u32le();
  h.mediaEpoch = r->u32le();
  h.mediaUnitIndex = r->u16le();
  h.tileIndex = r->u16le();
  h.transportGroupIndex = r->u16le();
  h.presentationGroupIndex = r->u16le();
  h.unitFrameNumber = r->u32le();
  h.tileVersion = r->u32le();
  h.dependencyVersion = r->u32le();
  h.fragmentIndex = r->u16le();
  h.fragmentCount = r->u16le();
  h.fecBlockSize = r->u8();
  h.payloadLength = r->u32le();
  h.unitByteCount = r->u32le();
  h.checksum = r->u32le();
  return h;
}

}  // namespace tavrin::wire
