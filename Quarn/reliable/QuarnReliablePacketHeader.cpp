#include "Quarn/reliable/QuarnReliablePacketHeader.hpp"

#include <span>

#include "platform/foundation/ByteCoding.hpp"

namespace quarn {

namespace pf = platform::foundation;

QuarnReliablePacketHeader::QuarnReliablePacketHeader(QuarnReliablePacketFlags flags, std::uint16_t streamID,
                                                     std::uint32_t sequence, std::uint32_t ackSequence,
                                                     std::uint32_t ackBitmap, std::uint16_t fragmentIndex,
                                                     std::uint16_t fragmentCount, std::uint16_t payloadLength)
    : flags(flags),
      streamID(streamID),
      sequence(sequence),
      ackSequence(ackSequence),
      ackBitmap(ackBitmap),
      fragmentIndex(fragmentIndex),
      fragmentCount(fragmentCount),
      payloadLength(payloadLength) {}

void QuarnReliablePacketHeader::serializeInto(std::uint8_t* out) const {
  pf::FixedByteWriter writer(std::span<std::uint8_t>(out, quarnReliableHeaderSize));
  writer.u32le(magicValue);
  writer.u8(versionValue);
  writer.u8(flags.rawValue);
  writer.u16le(streamID);
  writer.u32le(sequence);
  writer.u32le(ackSequence);
  writer.u32le(ackBitmap);
  writer.u16le(fragmentIndex);
  writer.u16le(fragmentCount);
  writer.u16le(payloadLength);
}

pf::Bytes QuarnReliablePacketHeader::serialize() const {
  pf::Bytes bytes(quarnReliableHeaderSize);
  serializeInto(bytes.data());
  return bytes;
}

std::optional<QuarnReliablePacketHeader> QuarnReliablePacketHeader::deserialize(pf::ByteView bytes) {
  if (bytes.size() < quarnReliableHeaderSize) return std::nullopt;
  pf::ByteReader reader(bytes.first(quarnReliableHeaderSize));
  if (reader.u32le() != magicValue) return std::nullopt;
  if (reader.u8() != versionValue) return std::nullopt;
  QuarnReliablePacketFlags flags{reader.u8()};
  auto streamID = reader.u16le();
  auto sequence = reader.u32le();
  auto ackSequence = reader.u32le();
  auto ackBitmap = reader.u32le();
  auto fragmentIndex = reader.u16le();
  auto fragmentCount = reader.u16le();
  auto payloadLength = reader.u16le();
  return QuarnReliablePacketHeader(flags, streamID, sequence, ackSequence, ackBitmap, fragmentIndex, fragmentCount,
                                   payloadLength);
}

}  // namespace quarn
