#include <gtest/gtest.h>

#include <filesystem>

#include "Quarn/foundation/QuarnLogger.hpp"
#include "Quarn/security/QuarnIdentityError.hpp"
#include "Quarn/security/QuarnKeychainIdentityKeyStorage.hpp"
#include "platform/foundation/Uuid.hpp"
#include "platform/log/SystemLogger.hpp"

namespace {

using namespace quarn;
namespace kc = platform::keychain;
namespace fs = std::filesystem;
using platform::foundation::Bytes;

class QuarnKeychainIdentityKeyStorageTest : public ::testing::Test {
 protected:
  fs::path root = fs::temp_directory_path() / ("identity-kc-" + platform::foundation::UUID::random().lowercasedString());
  std::shared_ptr<kc::Keychain> keychain = std::make_shared<kc::Keychain>(root);
  // The same directory, but a keychain that refuses synchronizable items.
  std::shared_ptr<kc::Keychain> localOnly =
      std::make_shared<kc::Keychain>(root, kc::KeychainOptions{.allowsSynchronizableItems = false});
  void TearDown() override { fs::remove_all(root); }

  QuarnKeychainIdentityKeyStorage storage(bool sync, bool fallback, std::shared_ptr<kc::Keychain> chain = nullptr) {
    return QuarnKeychainIdentityKeyStorage("com.quarn.identity.account.v2", "p256-signing", sync, fallback,
                                           chain ? chain : keychain);
  }
  std::optional<kc::GenericPasswordItem> item(kc::Synchronizable s) {
    return keychain->copyMatching({"com.quarn.identity.account.v2", "p256-signing", s}).item;
  }
};

TEST_F(QuarnKeychainIdentityKeyStorageTest, LoadStoreReplaceDelete) {
  auto s = storage(true, false);
  EXPECT_FALSE(s.loadPrivateKey());
  EXPECT_NO_THROW(s.deletePrivateKey());
  s.storePrivateKey(Bytes(32, 1));
  s.storePrivateKey(Bytes{9, 9, 9});  // any length is kept as given
  EXPECT_EQ(s.loadPrivateKey(), (Bytes{9, 9, 9}));
  auto stored = item(kc::Synchronizable::yes);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->accessible, kc::Accessibility::afterFirstUnlock);
  EXPECT_FALSE(item(kc::Synchronizable::no));
  s.deletePrivateKey();
  EXPECT_FALSE(s.loadPrivateKey());
}

TEST_F(QuarnKeychainIdentityKeyStorageTest, LoadAndDeleteMatchBothStates) {
  storage(false, false).storePrivateKey(Bytes{1});
  EXPECT_EQ(storage(true, false).loadPrivateKey(), Bytes{1});
  storage(true, false).storePrivateKey(Bytes{2});
  ASSERT_TRUE(item(kc::Synchronizable::yes));
  ASSERT_TRUE(item(kc::Synchronizable::no));
  storage(true, false).deletePrivateKey();
  EXPECT_FALSE(item(kc::Synchronizable::any));
}

TEST_F(QuarnKeychainIdentityKeyStorageTest, RefusedSynchronizableWrite) {
  struct Row {
    const char* name;
    bool sync, fallback;
    bool throws;
    bool localItem;
  };
  const Row rows[] = {
      {"sync with fallback: local item", true, true, false, true},
      {"sync without fallback: error", true, false, true, false},
      {"not sync: fallback has no effect", false, true, false, true},
      {"not sync, no fallback", false, false, false, true},
  };
  std::vector<std::string> lines;
  auto hook = platform::log::installCaptureHook([&](const platform::log::CapturedLine& line) {
    if (line.category == "identity") lines.push_back(line.message);
  });
  const bool identityLines = QuarnLogger::isEnabled(QuarnLogCategory::identity());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    lines.clear();
    auto s = storage(row.sync, row.fallback, localOnly);
    if (row.throws) {
      try {
        s.storePrivateKey(Bytes{7});
        ADD_FAILURE() << "stored";
      } catch (const QuarnIdentityError& e) {
        EXPECT_EQ(e.errorCase(), QuarnIdentityError::Case::keychainWriteFailed);
        EXPECT_EQ(e.status(), kc::errSecMissingEntitlement);
        EXPECT_EQ(e.description(), "Failed to write identity key to Keychain (status: -34018)");
      }
      EXPECT_FALSE(s.loadPrivateKey());
    } else {
      s.storePrivateKey(Bytes{7});
      EXPECT_EQ(s.loadPrivateKey(), Bytes{7});
      EXPECT_EQ(item(kc::Synchronizable::no).has_value(), row.localItem);
      EXPECT_FALSE(item(kc::Synchronizable::yes));
    }
    bool fellBack = row.sync && row.fallback;
    ASSERT_EQ(lines.size(), fellBack && identityLines ? 1u : 0u);
    if (!lines.empty()) {
      EXPECT_NE(lines[0].find("] Synchronizable identity key write failed status=-34018; using local Keychain storage"),
                std::string::npos);
    }
    s.deletePrivateKey();
  }
  platform::log::removeCaptureHook(hook);
}

TEST_F(QuarnKeychainIdentityKeyStorageTest, KeychainFailuresCarryTheirStatus) {
  auto s = storage(false, false);
  s.storePrivateKey(Bytes{1});
  fs::path itemFile;
  for (auto& e : fs::directory_iterator(root))
    if (e.path().extension() == ".item") itemFile = e.path();
  ASSERT_FALSE(itemFile.empty());
  fs::remove(itemFile);
  fs::create_directories(itemFile / "x");  // unreadable as an item, and not removable
  struct Row {
    const char* name;
    std::function<void()> call;
    QuarnIdentityError::Case errorCase;
    const char* description;
  };
  const Row rows[] = {
      {"load", [&] { (void)s.loadPrivateKey(); }, QuarnIdentityError::Case::keychainReadFailed,
       "Failed to read identity key from Keychain (status: -36)"},
      {"store", [&] { s.storePrivateKey(Bytes{2}); }, QuarnIdentityError::Case::keychainWriteFailed,
       "Failed to write identity key to Keychain (status: -36)"},
      {"delete", [&] { s.deletePrivateKey(); }, QuarnIdentityError::Case::keychainDeleteFailed,
       "Failed to delete identity key from Keychain (status: -36)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    try {
      row.call();
      ADD_FAILURE() << "no error";
    } catch (const QuarnIdentityError& e) {
      EXPECT_EQ(e.errorCase(), row.errorCase);
      EXPECT_EQ(e.description(), row.description);
    }
  }
}

}  // namespace
