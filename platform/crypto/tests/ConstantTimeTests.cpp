#include <gtest/gtest.h>

#include "platform/crypto/ConstantTime.hpp"
#include "platform/crypto/SecureRandom.hpp"

namespace {

using platform::foundation::Bytes;
using namespace platform::crypto;

TEST(ConstantTimeTest, EqualOnlyForSameLengthAndBytes) {
  struct Row {
    const char* name;
    Bytes a, b;
    bool equal;
  };
  const Row rows[] = {
      {"both empty", {}, {}, true},
      {"same", {1, 2, 3}, {1, 2, 3}, true},
      {"first byte differs", {0, 2, 3}, {1, 2, 3}, false},
      {"last byte differs", {1, 2, 3}, {1, 2, 4}, false},
      {"prefix", {1, 2}, {1, 2, 3}, false},
      {"empty and not", {}, {0}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(constantTimeEquals(row.a, row.b), row.equal);
    EXPECT_EQ(constantTimeEquals(row.b, row.a), row.equal);
  }
}

TEST(SecureRandomTest, GivesTheCountAskedForAndVaries) {
  EXPECT_TRUE(randomBytes(0).empty());
  auto a = randomBytes(32), b = randomBytes(32);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_EQ(randomBytes(3u << 20).size(), 3u << 20);
}

}  // namespace
