#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "tavrin-wire/AudioPacketHeader.hpp"
#include "tavrin-wire/CRC32.hpp"
#include "tavrin-wire/FrameHeader.hpp"
#include "tavrin-wire/TavrinMosaicPacketHeader.hpp"
#include "tavrin-wire/tests/PythonFixtures.hpp"
#include "platform/foundation/ByteCoding.hpp"

using namespace tavrin::wire;
using platform::foundation::ByteView;
using platform::foundation::Bytes;
using tavrin::media::TavrinAudioCodec;
using tavrin::wire::testing::pythonFixture;

namespace {

const Bytes& headerFixture(const std::string& name) { return pythonFixture("media_fixtures.py", name); }

FrameHeader typicalVideo() {
  return FrameHeader({.flags = FrameFlags::keyframe | FrameFlags::endOfFrame,
                      .streamID = 7,
                      .sequenceNumber = 1000,
                      .timestamp = 123456789,
                      .frameNumber = 42,
                      .fragmentIndex = 0,
                      .fragmentCount = 3,
                      .payloadLength = 1119,
                      .frameByteCount = 3000,
                      .checksum = 0xDEADBEEF,
                      .contentRect = {{0, 0}, {1920, 1080}},
                      .dimensionToken = 5,
                      .epoch = 2});
}

FrameHeader maximalVideo() {
  return FrameHeader({.flags = FrameFlags(0xFFFF),
                      .streamID = 0xFFFF,
                      .sequenceNumber = 0xFFFFFFFF,
                      .timestamp = 0xFFFFFFFFFFFFFFFF,
                      .frameNumber = 0xFFFFFFFF,
                      .fragmentIndex = 0xFFFF,
                      .fragmentCount = 0xFFFF,
                      .fecBlockSize = 255,
                      .payloadLength = 0xFFFFFFFF,
                      .frameByteCount = 0xFFFFFFFF,
                      .checksum = 0xFFFFFFFF,
                      .contentRect = {{-1'000'000, 1'000'000}, {0, 1'000'000}},
                      .dimensionToken = 0xFFFF,
                      .epoch = 0xFFFF});
}

TavrinMosaicPacketHeader sampleMosaic() {
  return TavrinMosaicPacketHeader{.flags = TavrinMosaicPacketFlags(0x0025),
                                  .streamID = 3,
                                  .packetSequence = 77,
                                  .timestamp = 987654321,
                                  .tilePlanEpoch = 4,
                                  .mediaEpoch = 5,
                                  .mediaUnitIndex = 6,
                                  .tileIndex = 7,
                                  .transportGroupIndex = 8,
                                  .presentationGroupIndex = 9,
                                  .unitFrameNumber = 10,
                                  .tileVersion = 11,
                                  .dependencyVersion = 12,
                                  .fragmentIndex = 0,
                                  .fragmentCount = 3,
                                  .fecBlockSize = 200,
                                  .payloadLength = 1115,
                                  .unitByteCount = 3000,
                                  .checksum = 0x01020304};
}

AudioPacketHeader typicalAudio() {
  return AudioPacketHeader{.codec = TavrinAudioCodec::aacLC,
                           .flags = AudioPacketFlags::discontinuity,
                           .streamID = 4,
                           .sequenceNumber = 100,
                           .timestamp = 480000,
                           .frameNumber = 12,
                           .fragmentIndex = 0,
                           .fragmentCount = 1,
                           .payloadLength = 512,
                           .frameByteCount = 512,
                           .sampleRate = 48000,
                           .channelCount = 2,
                           .samplesPerFrame = 1024,
                           .checksum = 0xCAFEBABE};
}

AudioPacketHeader maximalAudio() {
  AudioPacketHeader h{.codec = TavrinAudioCodec::pcm16LE,
                      .flags = AudioPacketFlags(0xFF),
                      .streamID = 0xFFFF,
                      .sequenceNumber = 0xFFFFFFFF,
                      .timestamp = 0xFFFFFFFFFFFFFFFF,
                      .frameNumber = 0xFFFFFFFF,
                      .fragmentIndex = 0xFFFF,
                      .fragmentCount = 0xFFFF,
                      .payloadLength = 0xFFFF,
                      .frameByteCount = 0xFFFFFFFF,
                      .sampleRate = 0xFFFFFFFF,
                      .channelCount = 255,
                      .samplesPerFrame = 0xFFFF,
                      .checksum = 0xFFFFFFFF};
  h.reserved = 7;
  return h;
}

// Both serializers, checked to agree, and the region rule: nothing after the header moves.
template <int size, typename Header>
Bytes serializeBothWays(const Header& header) {
  Bytes plain = header.serialize();
  EXPECT_EQ(plain.size(), static_cast<std::size_t>(size));
  Bytes region(size + 35, 0xA5);
  header.serialize(std::span<std::uint8_t>(region));
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), region.begin()));
  for (std::size_t i = size; i < region.size(); ++i) EXPECT_EQ(region[i], 0xA5) << "byte " << i;
  return plain;
}

}  // namespace

TEST(FrameHeaderTest, MatchesTheIndependentEncoderAndRoundTrips) {
  struct Row {
    const char* name;
    FrameHeader header;
  };
  FrameHeader unnamed({.flags = FrameFlags(0x0200), .streamID = 1, .sequenceNumber = 2, .timestamp = 3,
                       .frameNumber = 4, .fragmentIndex = 5, .fragmentCount = 6, .fecBlockSize = 7,
                       .payloadLength = 8, .frameByteCount = 9, .checksum = 10,
                       .contentRect = {{0.5, -0.25}, {640, 480}}, .dimensionToken = 11, .epoch = 12});
  FrameHeader fractional({.streamID = 1, .fragmentCount = 1, .contentRect = {{0.1, 0.2}, {100.3, 50.7}}});
  for (const Row& row : {Row{"video.typical", typicalVideo()}, Row{"video.maximal", maximalVideo()},
                         Row{"video.unnamedFlag", unnamed}, Row{"video.fractionalRect", fractional}}) {
    SCOPED_TRACE(row.name);
    Bytes bytes = serializeBothWays<tavrinHeaderSize>(row.header);
    EXPECT_EQ(platform::foundation::hexLower(bytes), platform::foundation::hexLower(headerFixture(row.name)));
    auto back = FrameHeader::deserialize(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, row.header);
    EXPECT_EQ(back->serialize(), bytes);
  }
  EXPECT_EQ(typicalVideo().magic, 0x54415647u);
  EXPECT_EQ(typicalVideo().version, 260604u);
  EXPECT_EQ(unnamed.flags.rawValue(), 0x0200);
  EXPECT_EQ(fractional.contentRectX, 0.1f);
  EXPECT_EQ(fractional.contentRect().origin.x, static_cast<double>(0.1f));
}

TEST(FrameHeaderTest, ReaderRefusesShortBuffersOtherMagicAndOtherVersions) {
  Bytes good = typicalVideo().serialize();
  EXPECT_FALSE(FrameHeader::deserialize(ByteView(good).first(64)));
  EXPECT_FALSE(FrameHeader::deserialize(ByteView{}));

  Bytes longer = good;
  longer.insert(longer.end(), {1, 2, 3, 4, 5});
  EXPECT_EQ(FrameHeader::deserialize(longer), typicalVideo());

  // A slice in the middle of a larger buffer is read from its own first byte.
  Bytes padded = good;
  padded.insert(padded.begin(), 13, 0xEE);
  EXPECT_EQ(FrameHeader::deserialize(ByteView(padded).subspan(13)), typicalVideo());

  Bytes readingOrder = good;
  readingOrder[0] = 0x54, readingOrder[1] = 0x41, readingOrder[2] = 0x56, readingOrder[3] = 0x47;
  EXPECT_FALSE(FrameHeader::deserialize(readingOrder));

  for (std::uint32_t version : {260605u, 260603u, 0u, 0xFFFFFFFFu}) {
    FrameHeader h = typicalVideo();
    h.version = version;
    Bytes bytes = h.serialize();
    EXPECT_EQ(bytes[4], static_cast<std::uint8_t>(version));  // written as stored
    EXPECT_FALSE(FrameHeader::deserialize(bytes)) << version;
  }
}

TEST(FrameHeaderTest, ContentRectangleRule) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    const char* name;
    tavrin::Rect rect;
    bool valid;
  };
  const Row rows[] = {
      {"zero", {{0, 0}, {0, 0}}, true},
      {"limits", {{-1'000'000, 1'000'000}, {0, 1'000'000}}, true},
      {"negative zero width", {{0, 0}, {-0.0, 10}}, true},
      {"negative width", {{0, 0}, {-1, 10}}, false},
      {"NaN x", {{nan, 0}, {1, 1}}, false},
      {"infinite height", {{0, 0}, {1, inf}}, false},
      {"x beyond", {{1'000'001, 0}, {1, 1}}, false},
      {"y beyond", {{0, -1'000'001}, {1, 1}}, false},
      {"height beyond", {{0, 0}, {1, 1'000'001}}, false},
      {"beyond the float range", {{1e300, 0}, {1, 1}}, false},
      {"just beyond FLT_MAX", {{0, 0}, {1, std::nextafter(static_cast<double>(std::numeric_limits<float>::max()), inf)}}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FrameHeader h({.streamID = 1, .contentRect = row.rect});
    EXPECT_EQ(h.hasValidContentRect(), row.valid);
    EXPECT_EQ(FrameHeader::deserialize(h.serialize()).has_value(), row.valid);
  }
  // Beyond the float range the stored value is what IEEE rounding gives: infinity, or the
  // largest float just inside the rounding boundary.
  EXPECT_EQ(FrameHeader({.contentRect = {{1e300, -1e300}, {0, 0}}}).contentRectX, std::numeric_limits<float>::infinity());
  EXPECT_EQ(FrameHeader({.contentRect = {{1e300, -1e300}, {0, 0}}}).contentRectY, -std::numeric_limits<float>::infinity());
  const double justAbove = std::nextafter(static_cast<double>(std::numeric_limits<float>::max()), inf);
  EXPECT_EQ(FrameHeader({.contentRect = {{justAbove, 0}, {0, 0}}}).contentRectX, std::numeric_limits<float>::max());
  EXPECT_TRUE(std::isnan(FrameHeader({.contentRect = {{nan, 0}, {0, 0}}}).contentRectX));
}

TEST(FrameHeaderTest, RegionSerializerWritesNothingIntoAShortOrNullRegion) {
  std::array<std::uint8_t, 64> shortRegion;
  shortRegion.fill(0x5A);
  typicalVideo().serialize(std::span<std::uint8_t>(shortRegion));
  for (auto b : shortRegion) EXPECT_EQ(b, 0x5A);
  typicalVideo().serialize(std::span<std::uint8_t>());  // null: nothing happens
  AudioPacketHeader{}.serialize(std::span<std::uint8_t>(shortRegion).first(49));
  TavrinMosaicPacketHeader{}.serialize(std::span<std::uint8_t>(shortRegion));
  for (auto b : shortRegion) EXPECT_EQ(b, 0x5A);
}

TEST(FrameHeaderTest, FlagSetOperations) {
  FrameFlags f{FrameFlags::keyframe, FrameFlags::priority};
  EXPECT_EQ(f.rawValue(), 0x0011);
  EXPECT_TRUE(f.contains(FrameFlags::keyframe));
  EXPECT_FALSE(f.contains(FrameFlags::keyframe | FrameFlags::endOfFrame));
  f.insert(FrameFlags(0x8000));
  f.remove(FrameFlags::priority);
  EXPECT_EQ(f, FrameFlags(0x8001));
  EXPECT_EQ((f & FrameFlags::keyframe), FrameFlags::keyframe);
  EXPECT_EQ(f.subtracting(FrameFlags::keyframe).rawValue(), 0x8000);
  EXPECT_TRUE(FrameFlags().isEmpty());
  EXPECT_EQ(FrameFlags::desktopStream.rawValue() | FrameFlags::fecParity.rawValue() |
                FrameFlags::encryptedPayload.rawValue() | FrameFlags::proResCodec.rawValue() |
                FrameFlags::parameterSet.rawValue() | FrameFlags::discontinuity.rawValue(),
            0x1D0C);
  EXPECT_EQ(TavrinMosaicPacketFlags::endOfUnit.rawValue(), FrameFlags::endOfFrame.rawValue());
  EXPECT_EQ(TavrinMosaicPacketFlags::retainedTransform.rawValue(), 0x0040);
  EXPECT_EQ(AudioPacketFlags::encryptedPayload.rawValue(), 0x02);
}

TEST(MediaPacketBudgetTest, PayloadSizes) {
  struct Row {
    std::int64_t maxPacketSize, video, mosaic;
  };
  const Row rows[] = {{1200, 1119, 1115}, {1400, 1319, 1315}, {82, 1, 1115}, {81, 1119, 1115}, {86, 5, 1},
                      {85, 4, 1115},      {0, 1119, 1115},    {-5, 1119, 1115},  {std::numeric_limits<std::int64_t>::min(), 1119, 1115}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.maxPacketSize);
    EXPECT_EQ(tavrinPayloadSize(row.maxPacketSize), row.video);
    EXPECT_EQ(tavrinMosaicPayloadSize(row.maxPacketSize), row.mosaic);
  }
  EXPECT_EQ(tavrinPayloadSize(), 1119);
  EXPECT_EQ(tavrinMosaicPayloadSize(), 1115);
}

TEST(MosaicPacketHeaderTest, MatchesTheIndependentEncoderAndRoundTrips) {
  Bytes bytes = serializeBothWays<tavrinMosaicHeaderSize>(sampleMosaic());
  EXPECT_EQ(platform::foundation::hexLower(bytes), platform::foundation::hexLower(headerFixture("mosaic.header")));
  EXPECT_EQ(TavrinMosaicPacketHeader::deserialize(bytes), sampleMosaic());
  EXPECT_EQ(sampleMosaic().expectedMediaUnitCount(), std::optional<std::uint16_t>(200));
  EXPECT_EQ(TavrinMosaicPacketHeader{}.expectedMediaUnitCount(), std::nullopt);

  EXPECT_FALSE(TavrinMosaicPacketHeader::deserialize(ByteView(bytes).first(68)));
  Bytes longer = bytes;
  longer.push_back(0x99);
  EXPECT_EQ(TavrinMosaicPacketHeader::deserialize(longer), sampleMosaic());
  Bytes badMagic = bytes;
  badMagic[3] = 0x55;
  EXPECT_FALSE(TavrinMosaicPacketHeader::deserialize(badMagic));
  TavrinMosaicPacketHeader otherVersion = sampleMosaic();
  otherVersion.version = 260605;
  EXPECT_FALSE(TavrinMosaicPacketHeader::deserialize(otherVersion.serialize()));
  // No relation between fields is checked.
  TavrinMosaicPacketHeader odd = sampleMosaic();
  odd.fragmentIndex = 9;
  odd.fragmentCount = 2;
  EXPECT_EQ(TavrinMosaicPacketHeader::deserialize(odd.serialize()), odd);
}

TEST(AudioPacketHeaderTest, MatchesTheIndependentEncoderAndRoundTrips) {
  Bytes typical = serializeBothWays<tavrinAudioHeaderSize>(typicalAudio());
  EXPECT_EQ(platform::foundation::hexLower(typical), platform::foundation::hexLower(headerFixture("audio.typical")));
  EXPECT_EQ(AudioPacketHeader::deserialize(typical), typicalAudio());

  // reserved is written as stored and read back as received, so the bytes
  // come out again as the sender wrote them.
  Bytes maximal = serializeBothWays<tavrinAudioHeaderSize>(maximalAudio());
  EXPECT_EQ(platform::foundation::hexLower(maximal), platform::foundation::hexLower(headerFixture("audio.reserved7")));
  EXPECT_EQ(maximal[10], 7);
  auto back = AudioPacketHeader::deserialize(maximal);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->reserved, 7);
  EXPECT_EQ(back->flags.rawValue(), 0xFF);
  EXPECT_EQ(back->payloadLength, 0xFFFF);
  EXPECT_EQ(back->samplesPerFrame, 0xFFFF);
  EXPECT_EQ(*back, maximalAudio());
  EXPECT_EQ(back->serialize(), maximal);
}

TEST(AudioPacketHeaderTest, ReaderRefusesShortBuffersMagicVersionAndUnknownCodecs) {
  Bytes good = typicalAudio().serialize();
  EXPECT_FALSE(AudioPacketHeader::deserialize(ByteView(good).first(49)));
  for (std::uint8_t codec : {0, 3, 255}) {
    Bytes bytes = good;
    bytes[8] = codec;
    EXPECT_FALSE(AudioPacketHeader::deserialize(bytes)) << int(codec);
  }
  Bytes pcm = good;
  pcm[8] = 2;
  EXPECT_EQ(AudioPacketHeader::deserialize(pcm)->codec, TavrinAudioCodec::pcm16LE);
  Bytes badMagic = good;
  badMagic[0] = 0x42;
  EXPECT_FALSE(AudioPacketHeader::deserialize(badMagic));
  AudioPacketHeader otherVersion = typicalAudio();
  otherVersion.version = 1;
  EXPECT_FALSE(AudioPacketHeader::deserialize(otherVersion.serialize()));
  // No range is tested.
  AudioPacketHeader silent = typicalAudio();
  silent.channelCount = 0;
  silent.sampleRate = 0;
  EXPECT_EQ(AudioPacketHeader::deserialize(silent.serialize()), silent);
}

TEST(CRC32Test, StandardValuesAndBothOverloadsAgree) {
  Bytes digits = platform::foundation::utf8Bytes("123456789");
  EXPECT_EQ(CRC32::calculate(digits), 0xCBF43926u);
  EXPECT_EQ(CRC32::calculate(digits.data(), digits.data() + digits.size()), 0xCBF43926u);
  const Bytes& expected = headerFixture("crc.digits");
  EXPECT_EQ(CRC32::calculate(digits), platform::foundation::ByteReader(expected).u32le());
  EXPECT_EQ(CRC32::calculate(ByteView{}), 0u);
  EXPECT_EQ(CRC32::calculate(nullptr, nullptr), 0u);
  EXPECT_EQ(CRC32::calculate(digits.data(), digits.data()), 0u);
}
