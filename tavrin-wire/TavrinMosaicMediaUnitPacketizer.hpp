// Splits one encoded mosaic media unit into its ready packets: each packet is
// a mosaic header followed by one fragment of the unit, with the fragment's
// CRC-32 as its checksum. Stateless; it neither encrypts nor reserves
// sequence numbers (the caller passes the first one and the fragment size).
//
//   TavrinMosaicMediaUnitPacketizerInput input({.streamID = 2, .packetSequenceStart = seq, ...,
//                                               .payload = unit, .maximumPayloadBytes =
//                                                   tavrinMosaicPayloadSize(maxPacketSize)});
//   for (auto& packet : TavrinMosaicMediaUnitPacketizer::packetize(input)) send(packet);
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/foundation/Bytes.hpp"

namespace tavrin::wire {

class TavrinMosaicMediaUnitPacketizerInput {
 public:
  struct Fields {
    std::uint16_t streamID = 0;
    /// Packet i carries packetSequenceStart + i.
    std::uint32_t packetSequenceStart = 0;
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
    /// Goes into fecBlockSize, capped at 255; none gives 0.
    std::optional<std::uint16_t> expectedMediaUnitCount{};
    bool isKeyframe = false;
    bool isAtomicGroup = false;
    platform::foundation::Bytes payload{};
    /// Fragment size; stored as at least 1.
    std::int64_t maximumPayloadBytes = 1;
    friend bool operator==(const Fields&, const Fields&) = default;
  };

  explicit TavrinMosaicMediaUnitPacketizerInput(Fields fields);

  [[nodiscard]] const Fields& fields() const { return fields_; }

  friend bool operator==(const TavrinMosaicMediaUnitPacketizerInput&,
                         const TavrinMosaicMediaUnitPacketizerInput&) = default;

 private:
  Fields fields_;
};

namespace TavrinMosaicMediaUnitPacketizer {

/// The unit's packets in fragment order: ⌈L ÷ M⌉ of them, each a new buffer of the 69
/// header bytes and its fragment. Empty when there is nothing to send or the unit does not
/// fit the header: no payload, more than 65,535 fragments, 2^32 bytes or more, or a
/// sequence range that would pass 0xFFFFFFFF.
[[nodiscard]] std::vector<platform::foundation::Bytes> packetize(const TavrinMosaicMediaUnitPacketizerInput& input);

}  // namespace TavrinMosaicMediaUnitPacketizer

}  // namespace tavrin::wire
