#include <gtest/gtest.h>

#include "tavrin-wire/CRC32.hpp"
#include "tavrin-wire/TavrinMosaicMediaUnitPacketizer.hpp"
#include "tavrin-wire/TavrinMosaicPacketHeader.hpp"
#include "tavrin-wire/tests/PythonFixtures.hpp"

using namespace tavrin::wire;
using platform::foundation::ByteView;
using platform::foundation::Bytes;
using Input = TavrinMosaicMediaUnitPacketizerInput;

namespace {

Bytes payloadOf(std::size_t size) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>((i * 7 + 3) % 256);
  return b;
}

Input::Fields sampleFields(std::size_t payloadSize, std::int64_t maximumPayloadBytes) {
  return Input::Fields{.streamID = 9,
                       .packetSequenceStart = 4000,
                       .timestamp = 555,
                       .tilePlanEpoch = 2,
                       .mediaEpoch = 3,
                       .mediaUnitIndex = 4,
                       .tileIndex = 5,
                       .transportGroupIndex = 6,
                       .presentationGroupIndex = 7,
                       .unitFrameNumber = 8,
                       .tileVersion = 9,
                       .dependencyVersion = 10,
                       .expectedMediaUnitCount = 300,
                       .isKeyframe = true,
                       .isAtomicGroup = true,
                       .payload = payloadOf(payloadSize),
                       .maximumPayloadBytes = maximumPayloadBytes};
}

std::vector<std::uint16_t> flagsOf(const std::vector<Bytes>& packets) {
  std::vector<std::uint16_t> flags;
  for (const auto& p : packets) flags.push_back(TavrinMosaicPacketHeader::deserialize(p)->flags.rawValue());
  return flags;
}

}  // namespace

TEST(TavrinMosaicMediaUnitPacketizerTest, MatchesTheIndependentPacketizer) {
  auto packets = TavrinMosaicMediaUnitPacketizer::packetize(Input(sampleFields(25, 10)));
  ASSERT_EQ(packets.size(), 3u);
  for (std::size_t i = 0; i < packets.size(); ++i) {
    std::string name = "mosaic.packet";
    name += static_cast<char>('0' + i);
    SCOPED_TRACE(name);
    EXPECT_EQ(platform::foundation::hexLower(packets[i]),
              platform::foundation::hexLower(tavrin::wire::testing::pythonFixture("media_fixtures.py", name)));
  }
  EXPECT_EQ(flagsOf(packets), (std::vector<std::uint16_t>{0x0025, 0x0021, 0x0023}));
}

TEST(TavrinMosaicMediaUnitPacketizerTest, EveryPacketDescribesItsOwnFragment) {
  Input input(sampleFields(25, 10));
  auto packets = TavrinMosaicMediaUnitPacketizer::packetize(input);
  std::size_t offset = 0;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE(i);
    auto h = TavrinMosaicPacketHeader::deserialize(packets[i]);
    ASSERT_TRUE(h);
    ByteView fragment = ByteView(packets[i]).subspan(tavrinMosaicHeaderSize);
    EXPECT_EQ(h->payloadLength, fragment.size());
    EXPECT_EQ(h->checksum, CRC32::calculate(fragment));
    EXPECT_TRUE(std::equal(fragment.begin(), fragment.end(), input.fields().payload.begin() + offset));
    offset += fragment.size();
    EXPECT_EQ(h->packetSequence, 4000 + i);
    EXPECT_EQ(h->fragmentIndex, i);
    EXPECT_EQ(h->fragmentCount, 3);
    EXPECT_EQ(h->unitByteCount, 25u);
    EXPECT_EQ(h->fecBlockSize, 255);
    EXPECT_EQ(h->expectedMediaUnitCount(), std::optional<std::uint16_t>(255));
    EXPECT_EQ(h->streamID, 9);
    EXPECT_EQ(h->timestamp, 555u);
    EXPECT_EQ(h->tilePlanEpoch, 2u);
    EXPECT_EQ(h->mediaEpoch, 3u);
    EXPECT_EQ(h->mediaUnitIndex, 4);
    EXPECT_EQ(h->tileIndex, 5);
    EXPECT_EQ(h->transportGroupIndex, 6);
    EXPECT_EQ(h->presentationGroupIndex, 7);
    EXPECT_EQ(h->unitFrameNumber, 8u);
    EXPECT_EQ(h->tileVersion, 9u);
    EXPECT_EQ(h->dependencyVersion, 10u);
  }
  EXPECT_EQ(offset, 25u);
  EXPECT_NE(TavrinMosaicPacketHeader::deserialize(packets[0])->checksum, CRC32::calculate(input.fields().payload));
}

TEST(TavrinMosaicMediaUnitPacketizerTest, FragmentCountsAndFlags) {
  struct Row {
    const char* name;
    std::size_t payloadSize;
    std::int64_t maximum;
    bool keyframe, atomic;
    std::vector<std::uint16_t> flags;
  };
  const Row rows[] = {
      {"exactly M, keyframe", 10, 10, true, false, {0x0007}},
      {"M + 1", 11, 10, false, false, {0x0000, 0x0002}},
      {"non-keyframe atomic", 25, 10, false, true, {0x0020, 0x0020, 0x0022}},
      {"keyframe outside a group", 25, 10, true, false, {0x0005, 0x0001, 0x0003}},
      {"maximum 0 counts as 1", 5, 0, false, false, {0, 0, 0, 0, 0x0002}},
      {"negative maximum counts as 1", 3, -7, false, false, {0, 0, 0x0002}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto fields = sampleFields(row.payloadSize, row.maximum);
    fields.isKeyframe = row.keyframe;
    fields.isAtomicGroup = row.atomic;
    auto packets = TavrinMosaicMediaUnitPacketizer::packetize(Input(fields));
    EXPECT_EQ(flagsOf(packets), row.flags);
    auto last = TavrinMosaicPacketHeader::deserialize(packets.back());
    EXPECT_EQ(last->payloadLength, row.payloadSize - static_cast<std::size_t>(std::max<std::int64_t>(1, row.maximum)) *
                                                         (packets.size() - 1));
  }
  EXPECT_EQ(Input(sampleFields(1, 0)).fields().maximumPayloadBytes, 1);
  EXPECT_EQ(Input(sampleFields(1, 0)), Input(sampleFields(1, 1)));
}

TEST(TavrinMosaicMediaUnitPacketizerTest, ExpectedMediaUnitCountCapsAt255) {
  for (auto [given, stored] : std::vector<std::pair<std::optional<std::uint16_t>, std::uint8_t>>{
           {300, 255}, {255, 255}, {17, 17}, {0, 0}, {std::nullopt, 0}}) {
    auto fields = sampleFields(4, 10);
    fields.expectedMediaUnitCount = given;
    auto packets = TavrinMosaicMediaUnitPacketizer::packetize(Input(fields));
    auto h = TavrinMosaicPacketHeader::deserialize(packets.at(0));
    EXPECT_EQ(h->fecBlockSize, stored);
    EXPECT_EQ(h->expectedMediaUnitCount().has_value(), stored != 0);
  }
}

TEST(TavrinMosaicMediaUnitPacketizerTest, UnitsThatDoNotFitGiveNoPackets) {
  EXPECT_TRUE(TavrinMosaicMediaUnitPacketizer::packetize(Input(sampleFields(0, 10))).empty());

  // 65,535 fragments are the most that fragmentCount can count.
  auto most = TavrinMosaicMediaUnitPacketizer::packetize(Input(sampleFields(65535 * 3, 3)));
  ASSERT_EQ(most.size(), 65535u);
  EXPECT_EQ(TavrinMosaicPacketHeader::deserialize(most.back())->fragmentIndex, 65534);
  EXPECT_TRUE(TavrinMosaicMediaUnitPacketizer::packetize(Input(sampleFields(65535 * 3 + 1, 3))).empty());

  // Sequence numbers of one unit never wrap.
  auto fields = sampleFields(30, 10);
  fields.packetSequenceStart = 0xFFFFFFFD;
  auto lastRange = TavrinMosaicMediaUnitPacketizer::packetize(Input(fields));
  ASSERT_EQ(lastRange.size(), 3u);
  EXPECT_EQ(TavrinMosaicPacketHeader::deserialize(lastRange.back())->packetSequence, 0xFFFFFFFFu);
  fields.packetSequenceStart = 0xFFFFFFFE;
  EXPECT_TRUE(TavrinMosaicMediaUnitPacketizer::packetize(Input(fields)).empty());
}
