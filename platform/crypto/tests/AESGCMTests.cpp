// AES-GCM against the McGrew-Viega (GCM paper) test cases for 128-,
// 192- and 256-bit keys, the combined box form, and refusal of tampering.
#include <gtest/gtest.h>

#include "platform/crypto/AESGCM.hpp"
#include "platform/crypto/CryptoError.hpp"
#include "platform/crypto/tests/Hex.hpp"

namespace {

using platform::foundation::ByteView;
using platform::foundation::Bytes;
using platform::foundation::hexLower;
using namespace platform::crypto;

using platform::crypto::tests::hex;

CryptoError::Kind kindOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const CryptoError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "no CryptoError";
  return CryptoError::Kind::underlyingFailure;
}

constexpr const char* kP60 =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba"
    "637b39";
constexpr const char* kAad = "feedfacedeadbeeffeedfacedeadbeefabaddad2";
constexpr const char* kIv = "cafebabefacedbaddecaf888";

TEST(AESGCMTest, KnownAnswers) {
  struct Row {
    const char* name;
    const char* key;
    const char* iv;
    const char* plaintext;
    const char* aad;
    const char* ciphertext;
    const char* tag;
  };
  const Row rows[] = {
      {"test case 1", "00000000000000000000000000000000", "000000000000000000000000", "", "", "",
       "58e2fccefa7e3061367f1d57a4e7455a"},
      {"test case 2", "00000000000000000000000000000000", "000000000000000000000000", "00000000000000000000000000000000",
       "", "0388dace60b6a392f328c2b971b2fe78", "ab6e47d42cec13bdf53a67b21257bddf"},
      {"test case 3", "feffe9928665731c6d6a8f9467308308", kIv,
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657"
       "ba637b391aafd255",
       "",
       "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac97"
       "3d58e091473f5985",
       "4d5c2af327cd64a62cf35abd2ba6fab4"},
      {"test case 4 (authenticated data)", "feffe9928665731c6d6a8f9467308308", kIv, kP60, kAad,
       "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac97"
       "3d58e091",
       "5bc94fbc3221a5db94fae95ae7121a47"},
      {"test case 10 (192-bit key)", "feffe9928665731c6d6a8f9467308308feffe9928665731c", kIv, kP60, kAad,
       "3980ca0b3c00e841eb06fac4872a2757859e1ceaa6efd984628593b40ca1e19c7d773d00c144c525ac619d18c84a3f4718e2448b2fe324d9"
       "ccda2710",
       "2519498e80f1478f37ba55bd6d27618c"},
      {"test case 13 (256-bit key, empty)", "0000000000000000000000000000000000000000000000000000000000000000",
       "000000000000000000000000", "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
      {"test case 14", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
       "00000000000000000000000000000000", "", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
      {"test case 16 (256-bit key, authenticated data)",
       "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", kIv, kP60, kAad,
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0a"
       "bcc9f662",
       "76fc6ece0f4e1768cddf8853bb2d551b"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SymmetricKey key(hex(row.key));
    Bytes iv = hex(row.iv), plain = hex(row.plaintext), aad = hex(row.aad);
    auto box = AESGCM::seal(plain, key, ByteView(iv), aad);
    EXPECT_EQ(hexLower(box.nonce()), row.iv);
    EXPECT_EQ(hexLower(box.ciphertext()), row.ciphertext);
    EXPECT_EQ(hexLower(box.tag()), row.tag);
    EXPECT_EQ(hexLower(box.combined()), std::string(row.iv) + row.ciphertext + row.tag);
    EXPECT_EQ(AESGCM::open(AESGCM::SealedBox::fromCombined(box.combined()), key, aad), plain);
  }
}

TEST(AESGCMTest, EveryFlippedByteOfTheBoxOrDataIsRefused) {
  auto key = SymmetricKey::random(256);
  Bytes plain = platform::foundation::utf8Bytes("a record that must not change");
  Bytes aad = {1, 2, 3};
  auto wire = AESGCM::seal(plain, key, std::nullopt, aad).combined();
  ASSERT_EQ(wire.size(), 12 + plain.size() + 16);
  for (std::size_t i = 0; i < wire.size(); ++i) {
    SCOPED_TRACE(i);
    Bytes bad = wire;
    bad[i] ^= 0x01;
    EXPECT_EQ(kindOf([&] { (void)AESGCM::open(AESGCM::SealedBox::fromCombined(bad), key, aad); }),
              CryptoError::Kind::authenticationFailure);
  }
  for (Bytes otherAad : {Bytes{}, Bytes{1, 2}, Bytes{1, 2, 4}}) {
    EXPECT_EQ(kindOf([&] { (void)AESGCM::open(AESGCM::SealedBox::fromCombined(wire), key, otherAad); }),
              CryptoError::Kind::authenticationFailure);
  }
  EXPECT_EQ(kindOf([&] { (void)AESGCM::open(AESGCM::SealedBox::fromCombined(wire), SymmetricKey::random(256), aad); }),
            CryptoError::Kind::authenticationFailure);
  EXPECT_EQ(AESGCM::open(AESGCM::SealedBox::fromCombined(wire), key, aad), plain);
}

TEST(AESGCMTest, RandomNoncesDiffer) {
  auto key = SymmetricKey::random(128);
  EXPECT_NE(AESGCM::seal({}, key).nonce(), AESGCM::seal({}, key).nonce());
}

TEST(AESGCMTest, SizeErrors) {
  Bytes nonce12(12), nonce11(11);
  struct Row {
    const char* name;
    std::function<void()> call;
    CryptoError::Kind kind;
  };
  const Row rows[] = {
      {"key of 15 bytes", [] { (void)AESGCM::seal({}, SymmetricKey(Bytes(15))); }, CryptoError::Kind::incorrectKeySize},
      {"key of 64 bytes", [] { (void)AESGCM::seal({}, SymmetricKey(Bytes(64))); }, CryptoError::Kind::incorrectKeySize},
      {"open with an empty key",
       [&] { (void)AESGCM::open(AESGCM::SealedBox(nonce12, {}, Bytes(16)), SymmetricKey(Bytes{})); },
       CryptoError::Kind::incorrectKeySize},
      {"nonce of 11 bytes", [&] { (void)AESGCM::seal({}, SymmetricKey(Bytes(16)), ByteView(nonce11)); },
       CryptoError::Kind::incorrectParameterSize},
      {"combined box of 27 bytes", [] { (void)AESGCM::SealedBox::fromCombined(Bytes(27)); },
       CryptoError::Kind::incorrectParameterSize},
      {"tag of 15 bytes", [&] { (void)AESGCM::SealedBox(nonce12, {}, Bytes(15)); },
       CryptoError::Kind::incorrectParameterSize},
      {"random key of 100 bits", [] { (void)SymmetricKey::random(100); }, CryptoError::Kind::incorrectKeySize},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(kindOf(row.call), row.kind);
  }
  // The smallest combined box (no ciphertext) is 28 bytes.
  EXPECT_TRUE(AESGCM::SealedBox::fromCombined(Bytes(28)).ciphertext().empty());
}

TEST(CryptoErrorTest, Descriptions) {
  struct Row {
    CryptoError::Kind kind;
    const char* text;
  };
  const Row rows[] = {
      {CryptoError::Kind::incorrectKeySize, "The key size is not valid for this operation."},
      {CryptoError::Kind::incorrectParameterSize, "A parameter has an invalid size."},
      {CryptoError::Kind::authenticationFailure, "The data could not be authenticated."},
      {CryptoError::Kind::invalidParameter, "A parameter is not valid."},
      {CryptoError::Kind::invalidPublicKey, "The bytes are not a valid P-256 public key."},
      {CryptoError::Kind::invalidPrivateKey, "The bytes are not a valid P-256 private key."},
      {CryptoError::Kind::underlyingFailure, "The cryptographic library failed."},
  };
  for (const auto& row : rows) {
    CryptoError e(row.kind);
    EXPECT_EQ(e.description(), row.text);
    EXPECT_STREQ(e.what(), row.text);
    EXPECT_EQ(e.code(), static_cast<std::int64_t>(row.kind));
    EXPECT_EQ(e.domain(), "platform.crypto.CryptoError");
  }
}

}  // namespace
