#include "Quarn/peers/QuarnIdentityKeyStorage.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using platform::foundation::Bytes;
using quarn::QuarnIdentityKeyStorageError;
using quarn::QuarnMemoryIdentityKeyStorage;

TEST(QuarnMemoryIdentityKeyStorageTest, LoadStoreDelete) {
  QuarnMemoryIdentityKeyStorage storage;
  EXPECT_EQ(storage.loadPrivateKey(), std::nullopt);
  storage.deletePrivateKey();  // on an empty storage: nothing happens
  EXPECT_EQ(storage.loadPrivateKey(), std::nullopt);
  storage.storePrivateKey(Bytes(32, 0x01));
  storage.storePrivateKey(Bytes(32, 0x02));
  EXPECT_EQ(storage.loadPrivateKey(), Bytes(32, 0x02));
  storage.deletePrivateKey();
  EXPECT_EQ(storage.loadPrivateKey(), std::nullopt);
  EXPECT_EQ(QuarnMemoryIdentityKeyStorage(Bytes{7}).loadPrivateKey(), Bytes{7});
}

TEST(QuarnMemoryIdentityKeyStorageTest, ConcurrentLoadsNeverSeeAHalfWrittenKey) {
  QuarnMemoryIdentityKeyStorage storage(Bytes(64, 0));
  std::vector<std::thread> threads;
  std::atomic<int> torn{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if (t % 2 == 0) {
          storage.storePrivateKey(Bytes(64, static_cast<std::uint8_t>(i)));
        } else if (auto key = storage.loadPrivateKey()) {
          for (auto b : *key)
            if (b != (*key)[0]) ++torn;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(torn.load(), 0);
}

TEST(QuarnIdentityKeyStorageErrorTest, DescriptionsAndEquality) {
  struct Row {
    QuarnIdentityKeyStorageError error;
    const char* text;
  };
  const Row rows[] = {
      {QuarnIdentityKeyStorageError::unreadable(4, "bad read"), "Identity key storage is unreadable (4): bad read"},
      {QuarnIdentityKeyStorageError::corrupted("payload too large"),
       "Identity key storage is corrupted: payload too large"},
      {QuarnIdentityKeyStorageError::unsupportedVersion(3), "Identity key storage version 3 is unsupported."},
      {QuarnIdentityKeyStorageError::protectionFailed(4294967295u, "x"),
       "Identity key protection failed (4294967295): x"},
      {QuarnIdentityKeyStorageError::persistenceFailed(28, "disk full"),
       "Identity key persistence failed (28): disk full"},
      {QuarnIdentityKeyStorageError::permissionFailed(1, ""), "Identity key permissions could not be secured (1): "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(row.error.description(), row.text);
    EXPECT_EQ(row.error.typeName(), "Quarn.QuarnIdentityKeyStorageError");
  }
  EXPECT_EQ(QuarnIdentityKeyStorageError::unreadable(4, "a"), QuarnIdentityKeyStorageError::unreadable(4, "a"));
  EXPECT_NE(QuarnIdentityKeyStorageError::unreadable(4, "a"), QuarnIdentityKeyStorageError::unreadable(5, "a"));
  EXPECT_NE(QuarnIdentityKeyStorageError::unreadable(4, "a"), QuarnIdentityKeyStorageError::protectionFailed(4, "a"));
}

}  // namespace
