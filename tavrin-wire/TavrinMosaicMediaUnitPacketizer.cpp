#include "tavrin-wire/TavrinMosaicMediaUnitPacketizer.hpp"

#include <algorithm>
#include <limits>

#include "tavrin-wire/CRC32.hpp"
#include "tavrin-wire/TavrinMosaicPacketHeader.hpp"

namespace tavrin::wire {

using platform::foundation::ByteView;
using platform::foundation::Bytes;

TavrinMosaicMediaUnitPacketizerInput::TavrinMosaicMediaUnitPacketizerInput(Fields fields) : fields_(std::move(fields)) {
  fields_.maximumPayloadBytes = std::max<std::int64_t>(1, fields_.maximumPayloadBytes);
}

std::vector<Bytes> TavrinMosaicMediaUnitPacketizer::packetize(const TavrinMosaicMediaUnitPacketizerInput& input) {
  const auto& in = input.fields();
  const std::uint64_t length = in.payload.size();
  const std::uint64_t fragmentSize = static_cast<std::uint64_t>(std::max<std::int64_t>(1, in.maximumPayloadBytes));
  if (length == 0) return {};
  // The byte counts are 32-bit: a larger unit would be described wrongly.
  if (length > std::numeric_limits<std::uint32_t>::max()) return {};
  const std::uint64_t count = (length - 1) / fragmentSize + 1;
  if (count > std::numeric_limits<std::uint16_t>::max()) return {};
  // The sequence numbers of one unit never wrap.
  if (in.packetSequenceStart + (count - 1) > std::numeric_limits<std::uint32_t>::max()) return {};

  TavrinMosaicPacketHeader header;
  header.streamID = in.streamID;
  header.timestamp = in.timestamp;
  header.tilePlanEpoch = in.tilePlanEpoch;
  header.mediaEpoch = in.mediaEpoch;
  header.mediaUnitIndex = in.mediaUnitIndex;
  header.tileIndex = in.tileIndex;
  header.transportGroupIndex = in.transportGroupIndex;
  header.presentationGroupIndex = in.presentationGroupIndex;
  header.unitFrameNumber = in.unitFrameNumber;
  header.tileVersion = in.tileVersion;
  header.dependencyVersion = in.dependencyVersion;
  header.fragmentCount = static_cast<std::uint16_t>(count);
  header.fecBlockSize = static_cast<std::uint8_t>(std::min<std::uint16_t>(in.expectedMediaUnitCount.value_or(0), 255));
  header.unitByteCount = static_cast<std::uint32_t>(length);

  std::vector<Bytes> packets;
  packets.reserve(count);
  const ByteView payload(in.payload);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t begin = i * fragmentSize;
    const ByteView fragment = payload.subspan(begin, std::min(fragmentSize, length - begin));

    TavrinMosaicPacketFlags flags;
    if (in.isKeyframe) flags.insert(TavrinMosaicPacketFlags::keyframe);
    if (in.isKeyframe && i == 0) flags.insert(TavrinMosaicPacketFlags::parameterSet);
    if (in.isAtomicGroup) flags.insert(TavrinMosaicPacketFlags::atomicGroup);
    if (i == count - 1) flags.insert(TavrinMosaicPacketFlags::endOfUnit);
    header.flags = flags;
    header.packetSequence = static_cast<std::uint32_t>(in.packetSequenceStart + i);
    header.fragmentIndex = static_cast<std::uint16_t>(i);
    header.payloadLength = static_cast<std::uint32_t>(fragment.size());
    header.checksum = CRC32::calculate(fragment);

    // One allocation per packet: the header laid in place, the fragment appended.
    Bytes packet;
    packet.reserve(tavrinMosaicHeaderSize + fragment.size());
    packet.resize(tavrinMosaicHeaderSize);
    header.serialize(std::span<std::uint8_t>(packet));
    packet.insert(packet.end(), fragment.begin(), fragment.end());
    packets.push_back(std::move(packet));
  }
  return packets;
}

}  // namespace tavrin::wire
