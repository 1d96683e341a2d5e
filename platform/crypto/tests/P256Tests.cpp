// P-256: the RFC 6979 A.2.5 key and signatures, strict public-key parsing,
// malformed and out-of-range signatures, and the RFC 5903 key agreement.
#include <gtest/gtest.h>

#include "platform/crypto/CryptoError.hpp"
#include "platform/crypto/P256.hpp"
#include "platform/crypto/SecureRandom.hpp"
#include "platform/crypto/tests/Hex.hpp"

namespace {

using platform::foundation::Bytes;
using platform::foundation::hexLower;
using platform::foundation::utf8Bytes;
using namespace platform::crypto;

using platform::crypto::tests::hex;

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// DER INTEGER of a big-endian unsigned value.
Bytes derInteger(Bytes v) {
  while (v.size() > 1 && v[0] == 0 && !(v[1] & 0x80)) v.erase(v.begin());
  if (v.empty()) v.push_back(0);
  if (v[0] & 0x80) v.insert(v.begin(), 0);
  Bytes out{0x02, static_cast<std::uint8_t>(v.size())};
  return cat({out, v});
}

Bytes derSignature(const Bytes& r, const Bytes& s) {
  Bytes body = cat({derInteger(r), derInteger(s)});
  return cat({Bytes{0x30, static_cast<std::uint8_t>(body.size())}, body});
}

// RFC 6979 A.2.5.
const char* kPrivate = "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721";
const char* kUx = "60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6";
const char* kUy = "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299";
const char* kSampleR = "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716";
const char* kSampleS = "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8";
const char* kOrder = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";
const char* kPrime = "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff";

Bytes publicX963() { return cat({Bytes{0x04}, hex(kUx), hex(kUy)}); }

TEST(P256Test, RawKeyGivesTheKnownPublicKeyAndRoundTrips) {
  auto key = P256PrivateKey::fromRawRepresentation(hex(kPrivate));
  EXPECT_EQ(key.publicKey().x963Representation(), publicX963());
  EXPECT_EQ(hexLower(key.rawRepresentation()), kPrivate);
  EXPECT_EQ(P256PublicKey::fromX963(publicX963()), key.publicKey());
}

TEST(P256Test, VerifiesKnownSignatures) {
  auto pub = P256PublicKey::fromX963(publicX963());
  struct Row {
    const char* message;
    const char* r;
    const char* s;
  };
  const Row rows[] = {
      {"sample", kSampleR, kSampleS},
      {"test", "f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367",
       "019f4113742a2b14bd25926b49c649155f267e60d3814b4c0cc84250e46f0083"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message);
    auto der = derSignature(hex(row.r), hex(row.s));
    EXPECT_TRUE(pub.isValidSignature(der, utf8Bytes(row.message)));
    EXPECT_FALSE(pub.isValidSignature(der, utf8Bytes(std::string(row.message) + ".")));
  }
}

TEST(P256Test, SignsAndEveryFlippedSignatureByteIsRefused) {
  auto key = P256PrivateKey::generate();
  auto message = utf8Bytes("type=bootstrap-control");
  auto der = key.signature(message);
  ASSERT_TRUE(key.publicKey().isValidSignature(der, message));
  EXPECT_FALSE(P256PrivateKey::generate().publicKey().isValidSignature(der, message));
  for (std::size_t i = 0; i < der.size(); ++i) {
    for (std::uint8_t mask : {0x01, 0x80}) {
      Bytes bad = der;
      bad[i] ^= mask;
      EXPECT_FALSE(key.publicKey().isValidSignature(bad, message)) << "byte " << i;
    }
  }
}

TEST(P256Test, MalformedOrOutOfRangeSignaturesAreFalse) {
  auto pub = P256PublicKey::fromX963(publicX963());
  auto message = utf8Bytes("sample");
  Bytes r = hex(kSampleR), s = hex(kSampleS), n = hex(kOrder);
  auto good = derSignature(r, s);
  ASSERT_TRUE(pub.isValidSignature(good, message));

  // n - s is also a valid signature (no low-s rule); n + s is not in range.
  Bytes nMinusS(32), nPlusS(33);
  {
    int borrow = 0, carry = 0;
    for (int i = 31; i >= 0; --i) {
      int d = n[i] - s[i] - borrow;
      borrow = d < 0;
      nMinusS[i] = static_cast<std::uint8_t>(d + (borrow ? 256 : 0));
      int a = n[i] + s[i] + carry;
      carry = a > 255;
      nPlusS[i + 1] = static_cast<std::uint8_t>(a & 0xff);
    }
    nPlusS[0] = static_cast<std::uint8_t>(carry);
  }
  EXPECT_TRUE(pub.isValidSignature(derSignature(r, nMinusS), message));

  Bytes trailing = good;
  trailing.push_back(0);
  Bytes longLength = good;  // the same sequence with a BER long-form length
  longLength.insert(longLength.begin() + 1, 0x81);
  Bytes negativeR = derSignature(r, s);
  negativeR.erase(negativeR.begin() + 4);  // drop the 0x00 that keeps r positive
  negativeR[1] -= 1;
  negativeR[3] -= 1;
  Bytes paddedS = derSignature(r, s);  // a needless leading zero on s (non-minimal)
  {
    Bytes body = cat({derInteger(r), Bytes{0x02, 34, 0x00, 0x00}, s});
    paddedS = cat({Bytes{0x30, static_cast<std::uint8_t>(body.size())}, body});
  }

  struct Row {
    const char* name;
    Bytes der;
  };
  const Row rows[] = {
      {"empty", {}},
      {"truncated", Bytes(good.begin(), good.end() - 1)},
      {"only the header", Bytes(good.begin(), good.begin() + 2)},
      {"trailing byte", trailing},
      {"BER long-form length", longLength},
      {"wrong outer tag", cat({Bytes{0x31}, Bytes(good.begin() + 1, good.end())})},
      {"negative r", negativeR},
      {"non-minimal s", paddedS},
      {"raw r||s instead of DER", cat({r, s})},
      {"r = 0", derSignature(Bytes{0}, s)},
      {"s = 0", derSignature(r, Bytes{0})},
      {"r = n", derSignature(n, s)},
      {"s = n", derSignature(r, n)},
      {"s = n + s", derSignature(r, nPlusS)},
      {"r = n + r' (wrapped)", derSignature(nPlusS, s)},
      {"all ones", Bytes(72, 0xff)},
      {"huge", Bytes(100000, 0x30)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(pub.isValidSignature(row.der, message));
  }
  for (int i = 0; i < 200; ++i) EXPECT_FALSE(pub.isValidSignature(randomBytes(static_cast<std::size_t>(i)), message));
}

TEST(P256Test, RefusesEveryPublicKeyFormButUncompressedOnCurve) {
  Bytes x = hex(kUx), y = hex(kUy);
  Bytes offCurve = publicX963();
  offCurve[64] ^= 1;
  Bytes yIsOdd = {static_cast<std::uint8_t>(0x02 | (y[31] & 1))};
  Bytes hybridTag = {static_cast<std::uint8_t>(0x06 | (y[31] & 1))};
  Bytes xAboveP = cat({Bytes{0x04}, hex(kPrime), y});
  Bytes valid = publicX963();
  struct Row {
    const char* name;
    Bytes bytes;
  };
  const Row rows[] = {
      {"empty", {}},
      {"infinity", {0x00}},
      {"compressed", cat({yIsOdd, x})},
      {"hybrid with the matching tag", cat({hybridTag, x, y})},
      {"hybrid 0x07", cat({Bytes{0x07}, x, y})},
      {"hybrid 0x06", cat({Bytes{0x06}, x, y})},
      {"off the curve", offCurve},
      {"x equal to p", xAboveP},
      {"64 bytes (no prefix)", cat({x, y})},
      {"64 bytes (short)", Bytes(valid.begin(), valid.end() - 1)},
      {"66 bytes", cat({valid, Bytes{0}})},
      {"all zero", cat({Bytes{0x04}, Bytes(64, 0)})},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(P256PublicKey::parseX963(row.bytes).has_value());
    try {
      (void)P256PublicKey::fromX963(row.bytes);
      ADD_FAILURE() << "accepted";
    } catch (const CryptoError& e) {
      EXPECT_EQ(e.kind(), CryptoError::Kind::invalidPublicKey);
    }
  }
}

TEST(P256Test, RefusesBadPrivateScalars) {
  Bytes one(32, 0);
  one[31] = 1;
  Bytes nMinusOne = hex(kOrder);
  nMinusOne[31] -= 1;
  EXPECT_NO_THROW((void)P256PrivateKey::fromRawRepresentation(one));
  EXPECT_NO_THROW((void)P256PrivateKey::fromRawRepresentation(nMinusOne));
  struct Row {
    const char* name;
    Bytes raw;
  };
  const Row rows[] = {
      {"zero", Bytes(32, 0)}, {"n", hex(kOrder)}, {"all ones", Bytes(32, 0xff)}, {"31 bytes", Bytes(31, 1)},
      {"33 bytes", Bytes(33, 1)}, {"empty", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    try {
      (void)P256PrivateKey::fromRawRepresentation(row.raw);
      ADD_FAILURE() << "accepted";
    } catch (const CryptoError& e) {
      EXPECT_EQ(e.kind(), CryptoError::Kind::invalidPrivateKey);
    }
  }
}

TEST(P256Test, CompactRepresentableKeysHaveTheSmallerY) {
  Bytes p = hex(kPrime);
  for (int i = 0; i < 16; ++i) {
    auto key = P256PrivateKey::generate(true);
    Bytes y(key.publicKey().x963Representation().begin() + 33, key.publicKey().x963Representation().end());
    // p - y
    Bytes py(32);
    int borrow = 0;
    for (int j = 31; j >= 0; --j) {
      int d = p[j] - y[j] - borrow;
      borrow = d < 0;
      py[j] = static_cast<std::uint8_t>(d + (borrow ? 256 : 0));
    }
    EXPECT_LE(y, py);
    auto again = P256PrivateKey::fromRawRepresentation(key.rawRepresentation());
    EXPECT_EQ(again.publicKey(), key.publicKey());
  }
}

TEST(P256Test, KeyAgreementMatchesRFC5903) {
  auto i = P256PrivateKey::fromRawRepresentation(hex("c88f01f510d9ac3f70a292daa2316de544e9aab8afe84049c62a9c57862d1433"));
  auto r = P256PrivateKey::fromRawRepresentation(hex("c6ef9c5d78ae012a011164acb397ce2088685d8f06bf9be0b283ab46476bee53"));
  EXPECT_EQ(hexLower(i.publicKey().x963Representation()),
            "04dad0b65394221cf9b051e1feca5787d098dfe637fc90b9ef945d0c3772581180"
            "5271a0461cdb8252d61f1c456fa3e59ab1f45b33accf5f58389e0577b8990bb3");
  EXPECT_EQ(hexLower(r.publicKey().x963Representation()),
            "04d12dfb5289c8d4f81208b70270398c342296970a0bccb74c736fc7554494bf63"
            "56fbf3ca366cc23e8157854c13c58d6aac23f046ada30f8353e74f33039872ab");
  const char* shared = "d6840f6b42f6edafd13116e0e12565202fef8e9ece7dce03812464d04b9442de";
  EXPECT_EQ(hexLower(i.sharedSecretFromKeyAgreement(r.publicKey())), shared);
  EXPECT_EQ(hexLower(r.sharedSecretFromKeyAgreement(P256PublicKey::fromX963(i.publicKey().x963Representation()))),
            shared);
}

}  // namespace
