#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "platform/foundation/Files.hpp"
#include "platform/foundation/Uuid.hpp"
#include "platform/keychain/Keychain.hpp"

namespace {

namespace fs = std::filesystem;
using platform::foundation::Bytes;
using namespace platform::keychain;

struct TempDir {
  fs::path path = fs::temp_directory_path() / ("keychain-" + platform::foundation::UUID::random().lowercasedString());
  ~TempDir() { fs::remove_all(path); }
};

class KeychainTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path root = dir.path / "kc";
  Keychain keychain{root};

  GenericPasswordItem item(bool sync, Bytes data) {
    return {.service = "svc", .account = "acct", .synchronizable = sync, .data = std::move(data)};
  }
  std::vector<fs::path> itemFiles() const {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(root))
      if (e.path().extension() == ".item") out.push_back(e.path());
    return out;
  }
};

TEST_F(KeychainTest, AddCopyUpdateDeleteLifecycle) {
  EXPECT_EQ(keychain.copyMatching({"svc", "acct"}).status, errSecItemNotFound);
  EXPECT_EQ(keychain.deleteItems({"svc", "acct"}), errSecItemNotFound);
  EXPECT_EQ(keychain.update({"svc", "acct"}, {.data = Bytes{1}}), errSecItemNotFound);

  ASSERT_EQ(keychain.add(item(false, {1, 2, 3})), errSecSuccess);
  EXPECT_EQ(keychain.add(item(false, {9})), errSecDuplicateItem);
  auto found = keychain.copyMatching({"svc", "acct"});
  ASSERT_EQ(found.status, errSecSuccess);
  EXPECT_EQ(found.item->data, (Bytes{1, 2, 3}));
  EXPECT_FALSE(found.item->synchronizable);
  // Another account or service is another item.
  EXPECT_EQ(keychain.copyMatching({"svc", "other"}).status, errSecItemNotFound);
  EXPECT_EQ(keychain.copyMatching({"other", "acct"}).status, errSecItemNotFound);

  EXPECT_EQ(keychain.update({"svc", "acct", Synchronizable::yes}, {.data = Bytes{4}}), errSecItemNotFound);
  EXPECT_EQ(keychain.update({"svc", "acct", Synchronizable::no}, {.data = Bytes{4}}), errSecSuccess);
  EXPECT_EQ(keychain.copyMatching({"svc", "acct", Synchronizable::no}).item->data, Bytes{4});

  // Another instance over the same directory sees the same items.
  EXPECT_EQ(Keychain(root).copyMatching({"svc", "acct"}).item->data, Bytes{4});

  EXPECT_EQ(keychain.deleteItems({"svc", "acct"}), errSecSuccess);
  EXPECT_EQ(keychain.copyMatching({"svc", "acct"}).status, errSecItemNotFound);
}

TEST_F(KeychainTest, SynchronizableStatesAreSeparateItemsAndAnyMatchesBoth) {
  ASSERT_EQ(keychain.add(item(true, {1})), errSecSuccess);
  ASSERT_EQ(keychain.add(item(false, {2})), errSecSuccess);
  EXPECT_EQ(keychain.copyMatching({"svc", "acct", Synchronizable::yes}).item->data, Bytes{1});
  EXPECT_EQ(keychain.copyMatching({"svc", "acct", Synchronizable::no}).item->data, Bytes{2});
  // Moving the synchronizable item onto the local one's identity is a duplicate.
  EXPECT_EQ(keychain.update({"svc", "acct", Synchronizable::yes}, {.synchronizable = false}), errSecDuplicateItem);
  EXPECT_EQ(keychain.deleteItems({"svc", "acct", Synchronizable::any}), errSecSuccess);
  EXPECT_EQ(keychain.copyMatching({"svc", "acct"}).status, errSecItemNotFound);
  EXPECT_TRUE(itemFiles().empty());

  ASSERT_EQ(keychain.add(item(true, {3})), errSecSuccess);
  EXPECT_EQ(keychain.update({"svc", "acct", Synchronizable::yes}, {.synchronizable = false}), errSecSuccess);
  auto moved = keychain.copyMatching({"svc", "acct"});
  EXPECT_FALSE(moved.item->synchronizable);
  EXPECT_EQ(itemFiles().size(), 1u);
}

TEST_F(KeychainTest, KeychainWithoutSyncRefusesSynchronizableItems) {
  Keychain local(root, {.allowsSynchronizableItems = false});
  EXPECT_EQ(local.add(item(true, {1})), errSecMissingEntitlement);
  EXPECT_EQ(local.add(item(false, {1})), errSecSuccess);
  EXPECT_EQ(local.update({"svc", "acct"}, {.synchronizable = true}), errSecMissingEntitlement);
  EXPECT_FALSE(local.copyMatching({"svc", "acct"}).item->synchronizable);
}

TEST_F(KeychainTest, FilesArePrivateAndNamesNeverLeaveTheDirectory) {
  const char* hostile[] = {"../../escape", "/etc/passwd", "a/b", "..", "", "\n\t", "名前"};
  for (const char* text : hostile) {
    SCOPED_TRACE(text);
    ASSERT_EQ(keychain.add({.service = text, .account = text, .data = {7}}), errSecSuccess);
    EXPECT_EQ(keychain.copyMatching({text, text}).item->data, Bytes{7});
  }
  EXPECT_EQ(itemFiles().size(), std::size(hostile));
  for (auto& e : fs::directory_iterator(dir.path)) EXPECT_EQ(e.path(), root) << "stray entry";
  struct stat st{};
  ASSERT_EQ(::stat(root.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (auto& file : itemFiles()) {
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(file.filename().string().find("escape"), std::string::npos);
  }
}

TEST_F(KeychainTest, DamagedOrUnreadableItemsReportAStatus) {
  ASSERT_EQ(keychain.add(item(false, {1})), errSecSuccess);
  auto file = itemFiles().at(0);
  struct Row {
    const char* name;
    std::string content;
  };
  const Row rows[] = {
      {"not JSON", "garbage"},
      {"missing data", R"({"service":"svc","account":"acct","synchronizable":false,"accessible":"afterFirstUnlock"})"},
      {"another item's content",
       R"({"service":"x","account":"acct","synchronizable":false,"accessible":"afterFirstUnlock","data":"AQ=="})"},
      {"bad Base64",
       R"({"service":"svc","account":"acct","synchronizable":false,"accessible":"afterFirstUnlock","data":"%%"})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    platform::foundation::writeFileAtomically(file, platform::foundation::utf8Bytes(row.content), 0600);
    EXPECT_EQ(keychain.copyMatching({"svc", "acct"}).status, errSecDecode);
    EXPECT_EQ(keychain.add(item(false, {2})), errSecDecode);
    EXPECT_EQ(keychain.update({"svc", "acct"}, {.data = Bytes{2}}), errSecDecode);
  }
  // A damaged item can still be deleted.
  EXPECT_EQ(keychain.deleteItems({"svc", "acct"}), errSecSuccess);
  // An item path that cannot be removed reports an I/O failure.
  fs::create_directories(file / "child");
  EXPECT_EQ(keychain.deleteItems({"svc", "acct"}), errSecIO);
  EXPECT_EQ(keychain.add(item(false, Bytes(Keychain::maximumDataSize + 1))), errSecParam);
}

TEST(KeychainDefaultTest, DefaultRootFollowsTheSetterThenTheEnvironment) {
  Keychain::setDefaultRootDirectory(fs::path("/tmp/kc-set"));
  EXPECT_EQ(Keychain::defaultKeychain()->rootDirectory(), fs::path("/tmp/kc-set"));
  Keychain::setDefaultRootDirectory(std::nullopt);
  ::setenv(Keychain::rootEnvironmentVariable, "/tmp/kc-env", 1);
  EXPECT_EQ(Keychain::defaultRootDirectory(), fs::path("/tmp/kc-env"));
  ::unsetenv(Keychain::rootEnvironmentVariable);
  EXPECT_FALSE(Keychain::defaultRootDirectory().empty());
}

}  // namespace
