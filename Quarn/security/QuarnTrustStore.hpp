// The local list of devices the user trusted, kept as one JSON document
// ({"version": 2, "trustedDevices": [...]}) stored as data under one key of
// a defaults suite. An observable object of the main executor: call every
// operation there (callers on other executors hop first); observers are
// called there, synchronously, after the change.
//
// A stored document that does not decode, or has another version, is left
// in the suite untouched (a reader such as the daemon must not delete the
// host application's list, nor an older reader a newer list): the store
// starts empty and logs why. The document is replaced only when this store
// adds or revokes.
//
//   QuarnTrustStore store("QuarnTrustedDevices", appGroup);
//   auto token = store.addObserver([](QuarnTrustStore::Property p) { ... });
//   store.addTrustedDevice(QuarnTrustedDevice::fromPeerIdentity(identity, Date::now()));
//   bool ok = store.isTrusted(identity);
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Quarn/security/QuarnPeerIdentity.hpp"
#include "Quarn/security/QuarnTrustedDevice.hpp"
#include "platform/foundation/DefaultsSuite.hpp"
#include "platform/foundation/Uuid.hpp"

namespace quarn {

class QuarnTrustStore {
 public:
  /// The key under which the daemon and the host application keep the list.
  static constexpr const char* defaultStorageKey = "QuarnTrustedDevices";
  /// The only document version written and accepted.
  static constexpr std::int64_t documentVersion = 2;

  enum class Property { trustedDevices, isLoading };
  using Observer = std::function<void(Property)>;

  /// Opens the suite of the trimmed name (the standard suite when absent, blank or refused)
  /// and loads at once. The key is kept exactly as given.
  QuarnTrustStore(std::string storageKey, const std::optional<std::string>& suiteName);
  /// Over a suite the caller chose; loads at once.
  QuarnTrustStore(std::string storageKey, platform::foundation::DefaultsSuite suite);

  QuarnTrustStore(const QuarnTrustStore&) = delete;
  QuarnTrustStore& operator=(const QuarnTrustStore&) = delete;

  /// The records in stored order.
  [[nodiscard]] const std::vector<QuarnTrustedDevice>& trustedDevices() const { return trustedDevices_; }
  [[nodiscard]] bool isLoading() const { return isLoading_; }
  [[nodiscard]] const std::string& trustedDevicesKey() const { return trustedDevicesKey_; }
  [[nodiscard]] const platform::foundation::DefaultsSuite& userDefaults() const { return userDefaults_; }

  /// Re-reads the document. Missing (or not data): nothing changes. Undecodable or another
  /// version: the list becomes empty and the document stays as it is.
  void loadTrustedDevices();

  [[nodiscard]] bool isTrusted(const platform::foundation::UUID& deviceID) const;
  /// Whether some record matches the identity (QuarnTrustedDevice::matches).
  [[nodiscard]] bool isTrusted(const QuarnPeerIdentity& peerIdentity) const;

  /// Replaces the first record with the same id in place, or appends; then saves.
  void addTrustedDevice(QuarnTrustedDevice device);
  /// Removes every record with the device's id; then saves, also when nothing was removed.
  void revokeTrust(const QuarnTrustedDevice& device);
  void revokeTrust(const platform::foundation::UUID& deviceID);

  /// Registers an observer; the token removes it.
  [[nodiscard]] platform::foundation::UUID addObserver(Observer observer);
  void removeObserver(const platform::foundation::UUID& token);

  /// The last record for each id wins, at the position where that id first appeared.
  [[nodiscard]] static std::vector<QuarnTrustedDevice> deduplicatedTrustedDevices(
      const std::vector<QuarnTrustedDevice>& devices);

 private:
  void saveTrustedDevices();
  void setLoading(bool value);
  void notify(Property property);

  std::vector<QuarnTrustedDevice> trustedDevices_;
  bool isLoading_ = false;
  std::string trustedDevicesKey_;
  platform::foundation::DefaultsSuite userDefaults_;
  std::vector<std::pair<platform::foundation::UUID, Observer>> observers_;
};

}  // namespace quarn
