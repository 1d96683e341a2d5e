// Generic-password items, the platform keychain's service on Linux: one
// 0600 file per item in a 0700 directory, each replaced atomically, with an
// advisory lock so that several processes can share one keychain.
//
// An item is identified by service, account and its synchronizable state;
// queries can match either state. File names are the SHA-256 of service and
// account (never the texts themselves), so no service or account can name a
// path outside the directory.
//
// Where the keychain lives: Keychain::defaultKeychain() uses the directory
// Keychain::setDefaultRootDirectory() set, else the environment variable
// TAVRIN_KEYCHAIN_DIRECTORY, else $XDG_DATA_HOME/tavrin/keychain
// (~/.local/share/tavrin/keychain), and /var/lib/tavrin/keychain for root.
//
//   Keychain kc(dir);
//   auto status = kc.add({.service = "svc", .account = "acct", .data = bytes});
//   if (status == errSecDuplicateItem) status = kc.update({"svc", "acct", Synchronizable::no}, {.data = bytes});
//   auto found = kc.copyMatching({"svc", "acct"});   // found.status, found.item
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Bytes.hpp"
#include "platform/keychain/KeychainStatus.hpp"

namespace platform::keychain {

/// Which synchronizable state a query matches.
enum class Synchronizable { no, yes, any };

enum class Accessibility { afterFirstUnlock, whenUnlocked, afterFirstUnlockThisDeviceOnly, whenUnlockedThisDeviceOnly };

struct GenericPasswordItem {
  std::string service{};
  std::string account{};
  bool synchronizable = false;
  Accessibility accessible = Accessibility::afterFirstUnlock;
  platform::foundation::Bytes data{};

  friend bool operator==(const GenericPasswordItem&, const GenericPasswordItem&) = default;
};

struct GenericPasswordQuery {
  std::string service{};
  std::string account{};
  Synchronizable synchronizable = Synchronizable::any;
};

/// What an update changes; absent fields stay as they are.
struct GenericPasswordChanges {
  std::optional<platform::foundation::Bytes> data{};
  std::optional<Accessibility> accessible{};
  std::optional<bool> synchronizable{};
};

struct CopyResult {
  OSStatus status = errSecItemNotFound;
  /// Present exactly when status is errSecSuccess.
  std::optional<GenericPasswordItem> item;
};

struct KeychainOptions {
  /// Whether items may be synchronizable. A keychain without cloud sync says no:
  /// adds and updates that would make a synchronizable item fail with errSecMissingEntitlement.
  bool allowsSynchronizableItems = true;
};

class Keychain {
 public:
  /// The largest value data an item may hold.
  static constexpr std::size_t maximumDataSize = 1 << 20;
  static constexpr const char* rootEnvironmentVariable = "TAVRIN_KEYCHAIN_DIRECTORY";

  /// A keychain in `root` (created 0700 on first write). Does not touch the disk.
  explicit Keychain(std::filesystem::path root, KeychainOptions options = {});

  /// The process's keychain, in the default root directory (see above).
  [[nodiscard]] static std::shared_ptr<Keychain> defaultKeychain();
  /// Sets (or, with no value, clears) the default root; later defaultKeychain() calls use it.
  static void setDefaultRootDirectory(std::optional<std::filesystem::path> root);
  [[nodiscard]] static std::filesystem::path defaultRootDirectory();

  [[nodiscard]] const std::filesystem::path& rootDirectory() const { return root_; }

  /// Adds an item: errSecSuccess, errSecDuplicateItem when one with the same service,
  /// account and synchronizable state exists, errSecParam, errSecIO, errSecMissingEntitlement.
  [[nodiscard]] OSStatus add(const GenericPasswordItem& item) const;
  /// Changes every matching item: errSecSuccess, errSecItemNotFound, errSecDuplicateItem
  /// (a change of state onto an existing item), errSecParam, errSecIO, errSecMissingEntitlement.
  [[nodiscard]] OSStatus update(const GenericPasswordQuery& query, const GenericPasswordChanges& changes) const;
  /// The first matching item (the synchronizable one first when the query matches both).
  [[nodiscard]] CopyResult copyMatching(const GenericPasswordQuery& query) const;
  /// Deletes every matching item: errSecSuccess, errSecItemNotFound, errSecIO.
  [[nodiscard]] OSStatus deleteItems(const GenericPasswordQuery& query) const;

 private:
  [[nodiscard]] std::filesystem::path itemPath(const std::string& service, const std::string& account,
                                               bool synchronizable) const;
  std::filesystem::path root_;
  KeychainOptions options_;
};

}  // namespace platform::keychain
