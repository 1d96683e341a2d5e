// HKDF-SHA256 against RFC 5869 test cases 1 to 3, and its length limits.
#include <gtest/gtest.h>

#include <numeric>

#include "platform/crypto/CryptoError.hpp"
#include "platform/crypto/HKDF.hpp"

namespace {

using platform::foundation::Bytes;
using platform::foundation::hexLower;
using namespace platform::crypto;

Bytes range(int from, int to) {
  Bytes out;
  for (int i = from; i <= to; ++i) out.push_back(static_cast<std::uint8_t>(i));
  return out;
}

TEST(HKDFSHA256Test, RFC5869Vectors) {
  struct Row {
    const char* name;
    Bytes ikm, salt, info;
    std::size_t length;
    const char* okm;
  };
  const Row rows[] = {
      {"case 1", Bytes(22, 0x0b), range(0x00, 0x0c), range(0xf0, 0xf9), 42,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"case 2", range(0x00, 0x4f), range(0x60, 0xaf), range(0xb0, 0xff), 82,
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f09b8"
       "367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"case 3 (no salt, no info)", Bytes(22, 0x0b), {}, {}, 42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(hexLower(HKDFSHA256::deriveKey(row.ikm, row.salt, row.info, row.length)), row.okm);
    // A shorter output is a prefix of the longer one.
    EXPECT_EQ(hexLower(HKDFSHA256::deriveKey(row.ikm, row.salt, row.info, 7)), std::string(row.okm).substr(0, 14));
  }
}

TEST(HKDFSHA256Test, OutputLengthBounds) {
  Bytes ikm(32, 1);
  EXPECT_EQ(HKDFSHA256::deriveKey(ikm, {}, {}, HKDFSHA256::maximumOutputByteCount).size(), 8160u);
  for (std::size_t bad : {std::size_t{0}, HKDFSHA256::maximumOutputByteCount + 1}) {
    SCOPED_TRACE(bad);
    try {
      (void)HKDFSHA256::deriveKey(ikm, {}, {}, bad);
      FAIL() << "expected an error";
    } catch (const CryptoError& e) {
      EXPECT_EQ(e.kind(), CryptoError::Kind::incorrectParameterSize);
      EXPECT_EQ(e.description(), "A parameter has an invalid size.");
    }
  }
  // Empty input keying material is allowed.
  EXPECT_EQ(HKDFSHA256::deriveKey({}, {}, {}, 32).size(), 32u);
}

}  // namespace
