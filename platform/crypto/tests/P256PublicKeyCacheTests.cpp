#include "platform/crypto/P256PublicKeyCache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace platform::crypto {
namespace {

using platform::foundation::Bytes;

TEST(P256PublicKeyCache, KeepsValidKeysUpToItsCapacityAndDropsTheLeastRecentlyUsed) {
  P256PublicKeyCache cache(2);
  std::vector<P256PrivateKey> signers{P256PrivateKey::generate(), P256PrivateKey::generate(), P256PrivateKey::generate()};
  const Bytes message{1, 2, 3};
  auto bytesOf = [&](std::size_t i) { return signers[i].publicKey().x963Representation(); };

  for (std::size_t i = 0; i < 2; ++i) {
    auto key = cache.key(bytesOf(i));
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(*key, signers[i].publicKey());
    EXPECT_TRUE(key->isValidSignature(signers[i].signature(message), message));
  }
  EXPECT_EQ(cache.size(), 2u);
  (void)cache.key(bytesOf(0));  // 0 is now the most recent: 1 leaves for 2
  (void)cache.key(bytesOf(2));
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(*cache.key(bytesOf(2)), signers[2].publicKey());
  EXPECT_EQ(*cache.key(bytesOf(0)), signers[0].publicKey());

  // Bytes that are no key give none and are not kept.
  auto offCurve = bytesOf(0);
  offCurve.back() ^= 1;
  for (const Bytes& bad : {Bytes{}, Bytes(65, 0x04), offCurve}) {
    EXPECT_FALSE(cache.key(bad).has_value());
  }
  EXPECT_EQ(cache.size(), 2u);
}

TEST(P256PublicKeyCache, ManyThreadsShareOneEntry) {
  // The threads verify with one key (and the verify contexts it keeps) at
  // once, a good and a forged message in turn: each verify has its own verdict.
  P256PublicKeyCache cache(4);
  auto signer = P256PrivateKey::generate();
  const Bytes message{9};
  const Bytes forged{8};
  const auto signature = signer.signature(message);
  std::vector<std::thread> threads;
  std::atomic<int> valid{0};
  std::atomic<int> refused{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        auto key = cache.key(signer.publicKey().x963Representation());
        if (!key) continue;
        if (key->isValidSignature(signature, i % 2 == 0 ? message : forged)) {
          ++valid;
        } else {
          ++refused;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(valid.load(), 200);
  EXPECT_EQ(refused.load(), 200);
  EXPECT_EQ(cache.size(), 1u);
}

}  // namespace
}  // namespace platform::crypto
