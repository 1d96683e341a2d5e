#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Quarn/security/QuarnIdentityError.hpp"
#include "Quarn/security/QuarnIdentityManager.hpp"
#include "Quarn/security/QuarnIdentitySigning.hpp"
#include "platform/crypto/CryptoError.hpp"

namespace {

using namespace quarn;
namespace fd = platform::foundation;

// The in-memory store, counting its calls and failing on request.
class CountingStorage : public QuarnIdentityKeyStorage {
 public:
  std::optional<fd::Bytes> loadPrivateKey() override {
    ++loads;
    return inner.loadPrivateKey();
  }
  void storePrivateKey(const fd::Bytes& key) override {
    ++stores;
    // Widen the window in which two first calls could both create a key.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (failStores) throw QuarnIdentityError::keychainWriteFailed(-34018);
    inner.storePrivateKey(key);
  }
  void deletePrivateKey() override {
    if (failDeletes) throw QuarnIdentityError::keychainDeleteFailed(-25244);
    inner.deletePrivateKey();
  }

  QuarnMemoryIdentityKeyStorage inner;
  std::atomic<int> loads{0};
  std::atomic<int> stores{0};
  bool failStores = false;
  bool failDeletes = false;
};

TEST(QuarnIdentityManagerTests, CreatesCachesAndSharesOneIdentity) {
  auto storage = std::make_shared<CountingStorage>();
  QuarnIdentityManager manager(storage);
  auto first = manager.currentIdentity();
  EXPECT_EQ(first.publicKey.size(), 65u);
  EXPECT_EQ(first.publicKey[0], 0x04);
  EXPECT_EQ(first.keyID, QuarnIdentitySigning::keyID(first.publicKey));
  EXPECT_EQ(first.keyID, QuarnIdentityManager::keyID(first.publicKey));
  EXPECT_EQ(storage->stores, 1);
  EXPECT_EQ(storage->inner.loadPrivateKey()->size(), 32u);

  const int loads = storage->loads;
  EXPECT_EQ(manager.currentIdentity(), first);
  EXPECT_EQ(storage->loads, loads);  // the second call does not touch the store

  // The initialiser with a store ignores service, account, flags and storage choice.
  QuarnIdentityManager second("ignored", "ignored", true, true, QuarnIdentityStorage::keychain, storage);
  EXPECT_EQ(second.currentIdentity(), first);
  EXPECT_EQ(storage->stores, 1);
}

TEST(QuarnIdentityManagerTests, ConcurrentFirstCallsCreateOneIdentity) {
  auto storage = std::make_shared<CountingStorage>();
  QuarnIdentityManager manager(storage);
  std::vector<QuarnAccountIdentity> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] { seen[i] = manager.currentIdentity(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(storage->stores, 1);
  for (const auto& identity : seen) EXPECT_EQ(identity, seen.front());
}

TEST(QuarnIdentityManagerTests, RotationReplacesTheKey) {
  auto storage = std::make_shared<CountingStorage>();
  QuarnIdentityManager manager(storage);
  auto before = manager.currentIdentity();
  auto after = manager.rotateIdentity();
  EXPECT_NE(after.keyID, before.keyID);
  EXPECT_EQ(manager.currentIdentity(), after);
  QuarnIdentityManager reader(storage);
  EXPECT_EQ(reader.currentIdentity(), after);

  storage->failDeletes = true;
  EXPECT_THROW((void)manager.rotateIdentity(), QuarnIdentityError);
  EXPECT_EQ(manager.currentIdentity(), after);
}

TEST(QuarnIdentityManagerTests, StoredJunkIsInvalidKeyDataUntilRotated) {
  const fd::Bytes rows[] = {fd::Bytes{}, fd::Bytes(31, 1), fd::Bytes(32, 0), fd::Bytes(32, 0xFF), fd::Bytes(33, 1)};
  for (const auto& junk : rows) {
    SCOPED_TRACE(junk.size());
    auto storage = std::make_shared<QuarnMemoryIdentityKeyStorage>(junk);
    QuarnIdentityManager manager(storage);
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        (void)manager.currentIdentity();
        FAIL() << "expected invalidKeyData";
      } catch (const QuarnIdentityError& error) {
        EXPECT_EQ(error.errorCase(), QuarnIdentityError::Case::invalidKeyData);
        EXPECT_EQ(error.description(), "Identity key data is invalid");
      }
    }
    EXPECT_EQ(storage->loadPrivateKey(), junk);
    auto fresh = manager.rotateIdentity();
    EXPECT_EQ(fresh.publicKey.size(), 65u);
  }
}

TEST(QuarnIdentityManagerTests, FailedStoreCachesNothing) {
  auto storage = std::make_shared<CountingStorage>();
  storage->failStores = true;
  QuarnIdentityManager manager(storage);
  EXPECT_THROW((void)manager.currentIdentity(), QuarnIdentityError);
  EXPECT_THROW((void)manager.sign(fd::utf8Bytes("x")), QuarnIdentityError);
  EXPECT_EQ(storage->stores, 2);
  storage->failStores = false;
  auto identity = manager.currentIdentity();
  EXPECT_EQ(storage->stores, 3);
  EXPECT_EQ(QuarnIdentityManager(storage).currentIdentity(), identity);
}

TEST(QuarnIdentityManagerTests, SignsAndAgreesKeys) {
  auto host = QuarnIdentityManager::inMemory();
  auto client = QuarnIdentityManager::inMemory();
  auto payload = fd::utf8Bytes("type=hello-v2");
  auto signature = host->sign(payload);
  EXPECT_TRUE(QuarnIdentityManager::verify(signature, payload, host->currentIdentity().publicKey));
  EXPECT_FALSE(QuarnIdentityManager::verify(signature, payload, client->currentIdentity().publicKey));

  auto salt = fd::utf8Bytes("salt");
  auto info = fd::utf8Bytes("info");
  auto a = host->deriveSharedKey(client->currentIdentity().publicKey, salt, info, 42);
  auto b = client->deriveSharedKey(host->currentIdentity().publicKey, salt, info, 42);
  EXPECT_EQ(a.size(), 42u);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, host->deriveSharedKey(client->currentIdentity().publicKey, salt, fd::utf8Bytes("other"), 42));

  fd::Bytes offCurve(65, 0);
  offCurve[0] = 0x04;
  EXPECT_THROW((void)host->deriveSharedKey(offCurve, salt, info, 32), platform::crypto::CryptoError);
}

TEST(QuarnIdentityErrorTests, FixedDescriptions) {
  struct Row {
    QuarnIdentityError error;
    const char* description;
    std::int64_t code;
  };
  const Row rows[] = {
      {QuarnIdentityError::keychainReadFailed(-25300), "Failed to read identity key from Keychain (status: -25300)", 0},
      {QuarnIdentityError::keychainWriteFailed(-34018), "Failed to write identity key to Keychain (status: -34018)", 1},
      {QuarnIdentityError::keychainDeleteFailed(7), "Failed to delete identity key from Keychain (status: 7)", 2},
      {QuarnIdentityError::invalidKeyData(), "Identity key data is invalid", 3},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.description);
    EXPECT_EQ(row.error.description(), row.description);
    EXPECT_EQ(row.error.code(), row.code);
    EXPECT_EQ(row.error.domain(), "Quarn.QuarnIdentityError");
  }
}

}  // namespace
