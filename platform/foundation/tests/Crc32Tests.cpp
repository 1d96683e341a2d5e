#include <gtest/gtest.h>

#include <random>

#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/Crc32.hpp"

using namespace platform::foundation;

namespace {

// The byte-at-a-time definition, written out, to hold the fast routine to.
std::uint32_t referenceCrc32(ByteView bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::uint8_t b : bytes) {
    crc ^= b;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFF;
}

}  // namespace

TEST(Crc32Test, KnownAnswers) {
  EXPECT_EQ(crc32(ByteView{}), 0u);
  EXPECT_EQ(crc32(utf8Bytes("123456789")), 0xCBF43926u);
  EXPECT_EQ(crc32(utf8Bytes("The quick brown fox jumps over the lazy dog")), 0x414FA339u);
  EXPECT_EQ(crc32(Bytes{0x00}), 0xD202EF8Du);
}

TEST(Crc32Test, MatchesTheBytewiseDefinitionAtEveryLengthAndAlignment) {
  std::mt19937 random(7);
  Bytes data(4096 + 64);
  for (auto& b : data) b = static_cast<std::uint8_t>(random());
  for (std::size_t offset : {0u, 1u, 3u, 7u}) {
    for (std::size_t length = 0; length <= 300; ++length) {
      ByteView view(data.data() + offset, length);
      ASSERT_EQ(crc32(view), referenceCrc32(view)) << "offset " << offset << " length " << length;
    }
    ByteView large(data.data() + offset, 4096);
    EXPECT_EQ(crc32(large), referenceCrc32(large));
  }
}

TEST(Crc32Test, ContinuesAcrossPieces) {
  Bytes data = utf8Bytes("123456789");
  ByteView all(data);
  EXPECT_EQ(crc32(crc32(all.first(4)), all.subspan(4)), 0xCBF43926u);
  EXPECT_EQ(crc32(0xCBF43926u, ByteView{}), 0xCBF43926u);
}
