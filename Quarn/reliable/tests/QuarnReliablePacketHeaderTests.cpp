#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "Quarn/reliable/QuarnReliablePacketHeader.hpp"
#include "platform/foundation/Bytes.hpp"
#include "test-support/TestSupport.hpp"

namespace {

using quarn::QuarnReliablePacketFlags;
using quarn::QuarnReliablePacketHeader;
using platform::foundation::Bytes;

TEST(QuarnReliablePacketHeader, SerializesEveryFieldLittleEndianAtItsOffset) {
  QuarnReliablePacketHeader header(QuarnReliablePacketFlags::reliable | QuarnReliablePacketFlags::fragment, 0x0A0B,
                                   0x01020304, 0x11121314, 0x21222324, 0x3132, 0x4142, 0x5152);
  Bytes expected{0x55, 0x4E, 0x52, 0x51, 3,    0x03, 0x0B, 0x0A, 0x04, 0x03, 0x02, 0x01, 0x14,
                 0x13, 0x12, 0x11, 0x24, 0x23, 0x22, 0x21, 0x32, 0x31, 0x42, 0x41, 0x52, 0x51};
  EXPECT_EQ(header.serialize(), expected);
  EXPECT_EQ(QuarnReliablePacketHeader::deserialize(expected), header);
}

TEST(QuarnReliablePacketHeader, AllOnesRoundTripsWithUnknownFlagBits) {
  QuarnReliablePacketHeader header(QuarnReliablePacketFlags{0xFF}, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF,
                                   0xFFFF, 0xFFFF);
  auto bytes = header.serialize();
  ASSERT_EQ(bytes.size(), 26u);
  auto read = QuarnReliablePacketHeader::deserialize(bytes);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, header);
  EXPECT_EQ(read->flags.rawValue, 0xFF);
  EXPECT_TRUE(read->flags.contains(QuarnReliablePacketFlags::fin));
}

TEST(QuarnReliablePacketHeader, ReaderRefusesShortBuffersAndForeignMagicOrVersion) {
  QuarnReliablePacketHeader header(QuarnReliablePacketFlags::reliable, 0, 7, 6, 0, 0, 1, 900);
  auto valid = header.serialize();
  struct Row {
    const char* name;
    Bytes bytes;
    bool accepted;
  };
  auto withByte = [&](std::size_t at, std::uint8_t value) {
    auto copy = valid;
    copy[at] = value;
    return copy;
  };
  Bytes bigEndianMagic = valid;
  bigEndianMagic[0] = 0x51;
  bigEndianMagic[1] = 0x52;
  bigEndianMagic[2] = 0x4E;
  bigEndianMagic[3] = 0x55;
  const Row rows[] = {
      {"25 bytes", Bytes(valid.begin(), valid.end() - 1), false},
      {"empty", Bytes{}, false},
      {"26 bytes claiming 900 payload bytes", valid, true},
      {"magic in big-endian order", bigEndianMagic, false},
      {"version 2", withByte(4, 2), false},
      {"version 4", withByte(4, 4), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(QuarnReliablePacketHeader::deserialize(row.bytes).has_value(), row.accepted);
  }
  EXPECT_EQ(QuarnReliablePacketHeader::deserialize(valid)->payloadLength, 900);
}

TEST(QuarnReliablePacketHeader, ReadsRelativeToTheStartOfASlice) {
  QuarnReliablePacketHeader header(QuarnReliablePacketFlags::hello, 3, 99, 98, 5, 0, 1, 0);
  Bytes big(100, 0xEE);
  auto bytes = header.serialize();
  big.insert(big.end(), bytes.begin(), bytes.end());
  auto read = QuarnReliablePacketHeader::deserialize(platform::foundation::ByteView(big).subspan(100));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, header);
}

// The header as a decoder written from the layout alone reads it.
TEST(QuarnReliablePacketHeader, IndependentDecoderAgrees) {
  testsupport::TemporaryDirectory directory;
  const auto input = directory.path() / "datagrams.txt";
  std::ostringstream lines;
  std::vector<QuarnReliablePacketHeader> headers{
      {QuarnReliablePacketFlags::reliable, 0, 0, 0xFFFFFFFF, 0, 0, 1, 3},
      {QuarnReliablePacketFlags::reliable | QuarnReliablePacketFlags::fragment | QuarnReliablePacketFlags::hello, 0,
       0x01020304, 17, 0b101, 2, 3, 0},
      {QuarnReliablePacketFlags::ackOnly, 0, 0, 0x80000000, 0xFFFFFFFF, 0, 1, 0},
      {QuarnReliablePacketFlags{0xE0}, 0xFFFF, 0xFFFFFFFF, 1, 2, 0xFFFF, 0xFFFF, 0xFFFF},
  };
  std::vector<std::string> expected;
  for (const auto& header : headers) {
    auto bytes = header.serialize();
    std::string payload = "-";
    if (header.payloadLength == 3) {
      bytes.insert(bytes.end(), {0xAB, 0xCD, 0xEF});
      payload = "abcdef";
    }
    lines << platform::foundation::hexLower(bytes) << "\n";
    expected.push_back(std::to_string(header.magic) + " " + std::to_string(header.version) + " " +
                       std::to_string(header.flags.rawValue) + " " + std::to_string(header.streamID) + " " +
                       std::to_string(header.sequence) + " " + std::to_string(header.ackSequence) + " " +
                       std::to_string(header.ackBitmap) + " " + std::to_string(header.fragmentIndex) + " " +
                       std::to_string(header.fragmentCount) + " " + std::to_string(header.payloadLength) + " " +
                       payload);
  }
  auto wrongVersion = headers[0].serialize();
  wrongVersion[4] = 4;
  lines << platform::foundation::hexLower(wrongVersion) << "\n";
  expected.push_back("none");
  testsupport::writeText(input, lines.str());

  const std::string command = "/usr/bin/python3 " QUARN_RELIABLE_TEST_DIR "/python/reliable_header.py < " + input.string();
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) {
    std::string line(buffer);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    output.push_back(line);
  }
  ASSERT_EQ(::pclose(pipe), 0);
  EXPECT_EQ(output, expected);
}

}  // namespace
