#include <gtest/gtest.h>

#include "platform/crypto/P256.hpp"
#include "platform/crypto/SHA256.hpp"
#include "tavrin-identity/TavrinIdentityKeyID.hpp"

namespace {

using namespace tavrin::identity;
using platform::crypto::SHA256;
using platform::foundation::Bytes;
using platform::foundation::utf8Bytes;

Bytes prefixed(const Bytes& bytes) {
  auto out = utf8Bytes("invalid-p256-x963:");
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(TavrinIdentityKeyIDTest, ValidKeysHashDirectlyOthersBehindThePrefix) {
  Bytes key = platform::crypto::P256PrivateKey::generate().publicKey().x963Representation();
  Bytes offCurve = key;
  offCurve[64] ^= 1;
  struct Row {
    const char* name;
    Bytes input;
    std::string expected;
  };
  const Row rows[] = {
      {"valid key", key, SHA256::hexDigest(key)},
      {"empty", {}, SHA256::hexDigest(utf8Bytes("invalid-p256-x963:"))},
      {"off the curve", offCurve, SHA256::hexDigest(prefixed(offCurve))},
      {"compressed", Bytes(key.begin(), key.begin() + 33), SHA256::hexDigest(prefixed(Bytes(key.begin(), key.begin() + 33)))},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto id = TavrinIdentityKeyID::keyID(row.input);
    EXPECT_EQ(id.size(), 64u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(id, row.expected);
  }
  EXPECT_NE(TavrinIdentityKeyID::keyID(offCurve), SHA256::hexDigest(offCurve));
}

TEST(TavrinIdentityKeyIDTest, MatchesIsExact) {
  Bytes key = platform::crypto::P256PrivateKey::generate().publicKey().x963Representation();
  auto id = TavrinIdentityKeyID::keyID(key);
  EXPECT_TRUE(TavrinIdentityKeyID::matches(id, key));
  for (const auto& claim : {upper(id), id + " ", id + "\n", " " + id, id.substr(1), std::string()}) {
    SCOPED_TRACE(claim);
    EXPECT_FALSE(TavrinIdentityKeyID::matches(claim, key));
  }
}

}  // namespace
