#include "platform/foundation/Base64.hpp"

#include <gtest/gtest.h>

#include <random>

namespace platform::foundation {
namespace {

TEST(Base64RoundTripTest, EveryLengthRoundTripsAndEveryForeignCharacterFails) {
  std::mt19937 rng(64);
  for (std::size_t size = 0; size < 200; ++size) {
    SCOPED_TRACE(size);
    Bytes bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    const auto text = base64Encode(bytes);
    ASSERT_EQ(text.size(), (size + 2) / 3 * 4);
    ASSERT_EQ(base64Decode(text), bytes);
    // A character outside the alphabet anywhere, or padding inside, is refused.
    for (std::size_t at = 0; at < text.size(); ++at) {
      for (char bad : {'-', '_', ' ', '\n', '\0', '\xC3'}) {
        auto broken = text;
        broken[at] = bad;
        EXPECT_FALSE(base64Decode(broken)) << at << " " << int(bad);
      }
      if (at + 4 < text.size()) {
        auto early = text;
        early[at] = '=';
        EXPECT_FALSE(base64Decode(early)) << at;
      }
    }
  }
}

TEST(Base64RoundTripTest, PaddingWithUnusedBitsSetIsRefused) {
  EXPECT_EQ(base64Decode("AA=="), (Bytes{0}));
  EXPECT_FALSE(base64Decode("AB=="));
  EXPECT_EQ(base64Decode("AAA="), (Bytes{0, 0}));
  EXPECT_FALSE(base64Decode("AAB="));
  EXPECT_FALSE(base64Decode("A==="));
  EXPECT_FALSE(base64Decode("===="));
  EXPECT_FALSE(base64Decode("AA=A"));
}

}  // namespace
}  // namespace platform::foundation
