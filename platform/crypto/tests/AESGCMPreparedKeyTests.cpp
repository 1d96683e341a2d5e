// The prepared AES-GCM key against the GCM paper's 256-bit vector, against
// the one-shot AESGCM for many nonces through one key (in place and from a
// plaintext in pieces too), tampering, and concurrent callers sharing one key.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <thread>
#include <vector>

#include "platform/crypto/AESGCM.hpp"
#include "platform/crypto/AESGCMPreparedKey.hpp"
#include "platform/crypto/CryptoError.hpp"
#include "platform/crypto/SecureRandom.hpp"
#include "platform/crypto/tests/Hex.hpp"

namespace {

using platform::foundation::ByteView;
using platform::foundation::Bytes;
using platform::foundation::hexLower;
using namespace platform::crypto;

using platform::crypto::tests::hex;

std::array<std::uint8_t, 12> nonceOf(ByteView bytes) {
  std::array<std::uint8_t, 12> n{};
  std::copy(bytes.begin(), bytes.end(), n.begin());
  return n;
}

TEST(AESGCMPreparedKeyTest, KnownAnswerWithAuthenticatedData) {
  // GCM paper, test case 16.
  AESGCMPreparedKey key(SymmetricKey(hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308")));
  auto nonce = nonceOf(hex("cafebabefacedbaddecaf888"));
  Bytes plain = hex(
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba"
      "637b39");
  Bytes aad = hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
  Bytes out(plain.size() + 16);
  key.seal(plain, nonce, aad, out);
  EXPECT_EQ(hexLower(out),
            "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0a"
            "bcc9f662"
            "76fc6ece0f4e1768cddf8853bb2d551b");
  Bytes back(plain.size());
  ASSERT_TRUE(key.open(ByteView(out).first(plain.size()), ByteView(out).last(16), nonce, aad, back));
  EXPECT_EQ(back, plain);
}

TEST(AESGCMPreparedKeyTest, ReusedStateAgreesWithOneShotSealingForEveryNonceAndLength) {
  auto symmetric = SymmetricKey::random(256);
  AESGCMPreparedKey key(symmetric);
  for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 1320u, 16384u}) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(testing::Message() << length << "/" << round);
      Bytes plain = randomBytes(length), aad = randomBytes(static_cast<std::size_t>(round) * 33);
      auto nonce = nonceOf(randomBytes(12));
      Bytes out(length + 16);
      key.seal(plain, nonce, aad, out);
      auto box = AESGCM::seal(plain, symmetric, ByteView(nonce), aad);
      Bytes expected = box.ciphertext();
      expected.insert(expected.end(), box.tag().begin(), box.tag().end());
      EXPECT_EQ(out, expected);
      EXPECT_EQ(key.sealCombined(plain, nonce, aad), box.combined());
      Bytes back(length);
      ASSERT_TRUE(key.open(ByteView(out).first(length), ByteView(out).last(16), nonce, aad, back));
      EXPECT_EQ(back, plain);
      // In place, inside a larger buffer whose other bytes stay as they are.
      Bytes frame(3 + length + 16 + 2, 0xEE);
      std::copy(plain.begin(), plain.end(), frame.begin() + 3);
      auto record = std::span<std::uint8_t>(frame).subspan(3, length + 16);
      key.sealInPlace(record, nonce, aad);
      EXPECT_EQ(Bytes(record.begin(), record.end()), expected);
      ASSERT_TRUE(key.openInPlace(record, nonce, aad));
      EXPECT_EQ(Bytes(record.begin(), record.begin() + static_cast<long>(length)), plain);
      EXPECT_EQ(frame.front(), 0xEE);
      EXPECT_EQ(frame.back(), 0xEE);
      // In pieces cut anywhere (empty ones, one that ends inside a block),
      // sealed from where they lie into a buffer of their own.
      for (std::size_t cut : {std::size_t{0}, std::size_t{9}, length / 2, length}) {
        const std::size_t first = std::min(cut, length);
        const std::size_t second = std::min(first + 7, length);
        const ByteView parts[] = {ByteView(plain).first(first),
                                  ByteView(plain).subspan(first, second - first),
                                  {},
                                  ByteView(plain).subspan(second)};
        Bytes gathered(length + 16, 0xEE);
        key.sealGathered(parts, nonce, aad, gathered);
        EXPECT_EQ(gathered, expected) << "cut at " << cut;
        // And opened into pieces cut the same way, each in a buffer of its own.
        Bytes head(first, 0xEE), middle(second - first, 0xEE), tail(length - second, 0xEE);
        const std::span<std::uint8_t> pieces[] = {head, middle, {}, tail};
        ASSERT_TRUE(key.openScattered(ByteView(out).first(length), ByteView(out).last(16), nonce, aad, pieces));
        Bytes joined = head;
        joined.insert(joined.end(), middle.begin(), middle.end());
        joined.insert(joined.end(), tail.begin(), tail.end());
        EXPECT_EQ(joined, plain) << "cut at " << cut;
      }
    }
  }
}

TEST(AESGCMPreparedKeyTest, TamperingFailsAndWipesTheOutputThenTheKeyStaysUsable) {
  AESGCMPreparedKey key(SymmetricKey::random(256));
  Bytes plain = platform::foundation::utf8Bytes("a payload that must not change");
  Bytes aad = {9, 8, 7};
  auto nonce = nonceOf(randomBytes(12));
  Bytes sealed(plain.size() + 16);
  key.seal(plain, nonce, aad, sealed);
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    SCOPED_TRACE(i);
    Bytes bad = sealed;
    bad[i] ^= 0x80;
    Bytes out(plain.size(), 0xAA);
    EXPECT_FALSE(key.open(ByteView(bad).first(plain.size()), ByteView(bad).last(16), nonce, aad, out));
    EXPECT_EQ(out, Bytes(plain.size(), 0));
  }
  Bytes out(plain.size());
  auto otherNonce = nonce;
  otherNonce[11] ^= 1;
  EXPECT_FALSE(key.open(ByteView(sealed).first(plain.size()), ByteView(sealed).last(16), otherNonce, aad, out));
  EXPECT_FALSE(key.open(ByteView(sealed).first(plain.size()), ByteView(sealed).last(16), nonce, {}, out));
  EXPECT_TRUE(key.open(ByteView(sealed).first(plain.size()), ByteView(sealed).last(16), nonce, aad, out));
  EXPECT_EQ(out, plain);
  Bytes bad = sealed;
  bad[2] ^= 1;
  EXPECT_FALSE(key.openInPlace(bad, nonce, aad));
  EXPECT_EQ(Bytes(bad.begin(), bad.end() - 16), Bytes(plain.size(), 0));
  Bytes head(5, 0xAA), rest(plain.size() - 5, 0xAA);
  const std::span<std::uint8_t> pieces[] = {head, rest};
  bad = sealed;
  bad.back() ^= 1;
  EXPECT_FALSE(key.openScattered(ByteView(bad).first(plain.size()), ByteView(bad).last(16), nonce, aad, pieces));
  EXPECT_EQ(head, Bytes(5, 0));
  EXPECT_EQ(rest, Bytes(plain.size() - 5, 0));
  EXPECT_TRUE(key.openInPlace(sealed, nonce, aad));
}

TEST(AESGCMPreparedKeyTest, RefusesWrongSizes) {
  EXPECT_THROW(AESGCMPreparedKey(SymmetricKey(Bytes(31))), CryptoError);
  AESGCMPreparedKey key(SymmetricKey(Bytes(32)));
  std::array<std::uint8_t, 12> nonce{};
  Bytes plain(10), out(25);
  EXPECT_THROW(key.seal(plain, nonce, {}, out), CryptoError);
  Bytes tag(15), back(10);
  EXPECT_THROW((void)key.open(plain, tag, nonce, {}, back), CryptoError);
  EXPECT_THROW(key.sealInPlace(tag, nonce, {}), CryptoError);
  const ByteView parts[] = {ByteView(plain).first(4), ByteView(plain).subspan(4)};
  Bytes gatheredOut(27);
  EXPECT_THROW(key.sealGathered(parts, nonce, {}, gatheredOut), CryptoError);
  gatheredOut.resize(25);
  EXPECT_THROW(key.sealGathered(parts, nonce, {}, gatheredOut), CryptoError);
  EXPECT_THROW((void)key.openInPlace(tag, nonce, {}), CryptoError);
  Bytes tag16(16), shortPiece(4), longPiece(7);
  const std::span<std::uint8_t> pieces[] = {shortPiece, longPiece};  // 11 bytes for a 10-byte ciphertext
  EXPECT_THROW((void)key.openScattered(plain, tag16, nonce, {}, pieces), CryptoError);
}

TEST(AESGCMPreparedKeyTest, ManyThreadsShareOneKey) {
  auto symmetric = SymmetricKey::random(256);
  const AESGCMPreparedKey key(symmetric);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        Bytes plain(100 + static_cast<std::size_t>(t * 7 + i), static_cast<std::uint8_t>(t));
        std::array<std::uint8_t, 12> nonce{};
        nonce[0] = static_cast<std::uint8_t>(t);
        nonce[1] = static_cast<std::uint8_t>(i);
        AESGCMPreparedKey copy = key;  // copies share the prepared state
        Bytes sealed(plain.size() + 16);
        copy.seal(plain, nonce, {}, sealed);
        auto box = AESGCM::seal(plain, symmetric, ByteView(nonce));
        Bytes back(plain.size());
        if (!copy.open(ByteView(sealed).first(plain.size()), ByteView(sealed).last(16), nonce, {}, back) ||
            back != plain || !std::equal(box.tag().begin(), box.tag().end(), sealed.end() - 16))
          mismatches.fetch_add(1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
