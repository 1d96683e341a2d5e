#include <gtest/gtest.h>

#include <cmath>

#include "Quarn/wire-format/AudioPacketHeader.hpp"
#include "Quarn/wire-format/FrameHeader.hpp"

namespace {

using namespace quarn;
using platform::foundation::Bytes;

FrameHeader sampleFrameHeader() {
  return FrameHeader(FrameFlags::keyframe | FrameFlags::encryptedPayload | FrameFlags(0x1000), 0x0102, 0x0A0B0C0D,
                     0x1122334455667788ull, 77, 3, 9, 1100, 9000, 0xDEADBEEF, QuarnContentRect{1.5, 2.25, 1920.5, 1080},
                     0xBEEF, 0x0123);
}

AudioPacketHeader sampleAudioHeader() {
  return AudioPacketHeader(QuarnAudioCodec::pcm16LE, AudioPacketFlags::discontinuity, 0x0304, 0x01020304,
                           0x0102030405060708ull, 12, 1, 2, 960, 1920, 48000, 2, 480, 0xCAFEBABE);
}

TEST(FrameHeaderTests, WritesEveryFieldLittleEndianAtItsOffset) {
  auto bytes = sampleFrameHeader().serialize();
  ASSERT_EQ(bytes.size(), 61u);
  // Magic "QRAN" read big-endian, written little-endian.
  EXPECT_EQ((Bytes{bytes.begin(), bytes.begin() + 4}), (Bytes{0x4E, 0x41, 0x52, 0x51}));
  EXPECT_EQ(bytes[4], 3);
  EXPECT_EQ(bytes[5], 0x01);  // flags 0x1801
  EXPECT_EQ(bytes[6], 0x18);
  EXPECT_EQ(bytes[7], 0x02);  // streamID
  EXPECT_EQ(bytes[8], 0x01);
  EXPECT_EQ(bytes[9], 0x0D);  // sequenceNumber
  EXPECT_EQ(bytes[12], 0x0A);
  EXPECT_EQ(bytes[13], 0x88);  // timestamp
  EXPECT_EQ(bytes[20], 0x11);
  EXPECT_EQ(bytes[25], 3);  // fragmentIndex
  EXPECT_EQ(bytes[27], 9);  // fragmentCount
  EXPECT_EQ(bytes[37], 0xEF);  // checksum
  EXPECT_EQ(bytes[40], 0xDE);
  EXPECT_EQ(bytes[57], 0xEF);  // dimensionToken
  EXPECT_EQ(bytes[58], 0xBE);
  EXPECT_EQ(bytes[59], 0x23);  // epoch
  EXPECT_EQ(bytes[60], 0x01);
}

TEST(FrameHeaderTests, RoundTripsAndKeepsUnnamedFlagBits) {
  auto header = sampleFrameHeader();
  auto back = FrameHeader::deserialize(header.serialize());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, header);
  EXPECT_TRUE(back->flags.contains(FrameFlags(0x1000)));
  EXPECT_EQ(back->contentRect().width, 1920.5);
  EXPECT_EQ(back->contentRect().x, 1.5);
}

TEST(FrameHeaderTests, NarrowsTheRectangleToFloat) {
  FrameHeader h(FrameFlags(), 0, 0, 0, 0, 0, 0, 0, 0, 0, QuarnContentRect{0, 0, 0.1, 0}, 0, 0);
  auto back = FrameHeader::deserialize(h.serialize());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->contentRect().width, static_cast<double>(0.1f));
  EXPECT_NE(back->contentRect().width, 0.1);
}

TEST(FrameHeaderTests, RefusesBadInput) {
  auto good = sampleFrameHeader().serialize();
  struct Row {
    const char* name;
    Bytes bytes;
  };
  Bytes bigEndianMagic = good;
  bigEndianMagic[0] = 0x51, bigEndianMagic[1] = 0x52, bigEndianMagic[2] = 0x41, bigEndianMagic[3] = 0x4E;
  Bytes version2 = good;
  version2[4] = 2;
  const Row rows[] = {
      {"empty", {}},
      {"60 bytes", Bytes(good.begin(), good.end() - 1)},
      {"big-endian magic", bigEndianMagic},
      {"version 2", version2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(FrameHeader::deserialize(row.bytes).has_value());
  }
}

TEST(FrameHeaderTests, ReadsFromTheStartOfALongerBufferOrSlice) {
  auto header = sampleFrameHeader();
  Bytes buffer{0xAA, 0xBB};
  auto wire = header.serialize();
  buffer.insert(buffer.end(), wire.begin(), wire.end());
  buffer.insert(buffer.end(), {1, 2, 3});
  auto back = FrameHeader::deserialize(std::span(buffer).subspan(2));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, header);
}

TEST(FrameHeaderTests, SerializeIntoWritesOnlyIntoABigEnoughBuffer) {
  auto header = sampleFrameHeader();
  Bytes shortBuffer(60, 0x5A);
  header.serialize(std::span<std::uint8_t>(shortBuffer));
  EXPECT_EQ(shortBuffer, Bytes(60, 0x5A));

  Bytes longBuffer(64, 0x5A);
  header.serialize(std::span<std::uint8_t>(longBuffer));
  EXPECT_EQ(Bytes(longBuffer.begin(), longBuffer.begin() + 61), header.serialize());
  EXPECT_EQ(longBuffer[61], 0x5A);
}

TEST(AudioPacketHeaderTests, WritesTheLayoutAndRoundTrips) {
  auto header = sampleAudioHeader();
  auto bytes = header.serialize();
  ASSERT_EQ(bytes.size(), 47u);
  EXPECT_EQ((Bytes{bytes.begin(), bytes.begin() + 4}), (Bytes{0x41, 0x4E, 0x52, 0x51}));
  EXPECT_EQ(bytes[4], 3);
  EXPECT_EQ(bytes[5], 2);      // codec
  EXPECT_EQ(bytes[6], 0x01);   // flags
  EXPECT_EQ(bytes[8], 0x04);   // streamID
  EXPECT_EQ(bytes[30], 0xC0);  // payloadLength 960, 16 bits
  EXPECT_EQ(bytes[31], 0x03);
  EXPECT_EQ(bytes[36], 0x80);  // sampleRate 48000 = 0xBB80
  EXPECT_EQ(bytes[40], 2);     // channelCount
  EXPECT_EQ(bytes[41], 0xE0);  // samplesPerFrame 480
  EXPECT_EQ(bytes[43], 0xBE);  // checksum
  EXPECT_EQ(bytes[46], 0xCA);

  auto back = AudioPacketHeader::deserialize(bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, header);
}

TEST(AudioPacketHeaderTests, CodecReservedAndBoundsRules) {
  auto good = sampleAudioHeader().serialize();
  struct Row {
    const char* name;
    std::size_t offset;
    std::uint8_t value;
    std::optional<QuarnAudioCodec> codec;  // no value: refused
  };
  const Row rows[] = {
      {"codec 0", 5, 0, std::nullopt},
      {"codec 3", 5, 3, std::nullopt},
      {"codec 1", 5, 1, QuarnAudioCodec::aacLC},
      {"codec 2", 5, 2, QuarnAudioCodec::pcm16LE},
      {"version 4", 4, 4, std::nullopt},
      {"wrong magic", 0, 0x40, std::nullopt},
      {"reserved 0x7F", 7, 0x7F, QuarnAudioCodec::pcm16LE},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes bytes = good;
    bytes[row.offset] = row.value;
    auto parsed = AudioPacketHeader::deserialize(bytes);
    ASSERT_EQ(parsed.has_value(), row.codec.has_value());
    if (parsed) {
      EXPECT_EQ(parsed->codec, *row.codec);
      EXPECT_EQ(parsed->reserved, 0);
    }
  }
  EXPECT_FALSE(AudioPacketHeader::deserialize(Bytes(good.begin(), good.end() - 1)).has_value());
}

TEST(MediaProtocolTests, PayloadSizeAndChecksumRules) {
  const std::pair<int, int> sizes[] = {{1200, 1123}, {1500, 1423}, {77, 1123}, {78, 1}, {0, 1123}, {INT32_MIN, 1123}};
  for (auto [packet, payload] : sizes) {
    SCOPED_TRACE(packet);
    EXPECT_EQ(quarnPayloadSize(packet), payload);
  }
  EXPECT_TRUE(quarnShouldValidatePayloadChecksum(false, 0));
  EXPECT_FALSE(quarnShouldValidatePayloadChecksum(true, 0));
  EXPECT_TRUE(quarnShouldValidatePayloadChecksum(true, 5));
}

}  // namespace
