// The entry point to the user's iCloud container: it holds the
// configuration, creates the container, checks the account and learns the
// user record name, registers this device in its device record (default
// zone, named by the shared device identifier), publishes this device's
// identity key on that record, and answers whether a device of the account
// has published a given identity key. Every other CloudKit object is built
// from one manager.
//
// An observable object of the main executor: its operations hop there, its
// state is written there only, and observers are called there. Read the
// state there too (or after an operation has returned). None of the
// operations throws; failures show in isAvailable(), lastError() and the
// answer of the published identity check.
//
//   auto manager = std::make_shared<QuarnCloudKitManager>("iCloud.com.example.app");
//   co_await manager->initialize();
//   if (manager->isAvailable()) co_await manager->registerIdentity(keyID, publicKey);
//   bool sameAccount = co_await manager->isPublishedPeerIdentityTrusted(deviceID, keyID, publicKey);
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "QuarnCloudKit/QuarnCloudKitConfiguration.hpp"
#include "QuarnCloudKit/detail/Observers.hpp"
#include "platform/cloudkit/CloudKitError.hpp"
#include "platform/cloudkit/Container.hpp"
#include "platform/concurrency/Clocks.hpp"
#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/Date.hpp"
#include "platform/foundation/Uuid.hpp"

namespace quarn::cloudkit {

/// What the CloudKit objects take from the platform. The system's serve
/// containers from the process-wide factory, wait on the continuous clock,
/// date writes by the system clock and name the host by its pretty name;
/// tests hand in their own.
struct QuarnCloudKitPlatform {
  platform::cloudkit::ContainerFactory makeContainer;
  std::shared_ptr<platform::concurrency::SleepClock> clock;
  std::function<platform::foundation::Date()> now;
  /// The host's localized name; may block briefly (it is called off the main executor).
  std::function<std::optional<std::string>()> localizedHostName;

  [[nodiscard]] static QuarnCloudKitPlatform system();
};

class QuarnCloudKitManager : public std::enable_shared_from_this<QuarnCloudKitManager> {
 public:
  enum class Property { container, currentUserRecordID, isAvailable, lastError, isInitialized };
  using Observer = std::function<void(Property)>;

  /// Stores the configuration; no CloudKit call.
  explicit QuarnCloudKitManager(QuarnCloudKitConfiguration configuration,
                                QuarnCloudKitPlatform platform = QuarnCloudKitPlatform::system());
  /// The library's configuration for a container: record types "QuarnDevice", "QuarnPeer",
  /// "QuarnParticipantIdentity", zone "QuarnPeerZone", the default device-identifier key, the standard suite.
  explicit QuarnCloudKitManager(const std::string& containerIdentifier,
                                QuarnCloudKitPlatform platform = QuarnCloudKitPlatform::system());
  [[nodiscard]] static QuarnCloudKitConfiguration defaultConfiguration(const std::string& containerIdentifier);

  QuarnCloudKitManager(const QuarnCloudKitManager&) = delete;
  QuarnCloudKitManager& operator=(const QuarnCloudKitManager&) = delete;

  [[nodiscard]] const QuarnCloudKitConfiguration& configuration() const { return configuration_; }
  [[nodiscard]] const std::shared_ptr<platform::cloudkit::Container>& container() const { return container_; }
  [[nodiscard]] const std::optional<std::string>& currentUserRecordID() const { return currentUserRecordID_; }
  [[nodiscard]] bool isAvailable() const { return isAvailable_; }
  /// The error of the last failed initialization; never cleared.
  [[nodiscard]] const std::exception_ptr& lastError() const { return lastError_; }
  [[nodiscard]] bool isInitialized() const { return isInitialized_; }
  [[nodiscard]] const QuarnCloudKitPlatform& platformServices() const { return platform_; }

  /// Once per object (until reinitialize()): container, account status, user record, device registration.
  boost::asio::awaitable<void> initialize();
  /// Clears isInitialized, the user record and availability, then initializes; the container and lastError stay.
  boost::asio::awaitable<void> reinitialize();
  /// For the application to call when the iCloud account changed.
  boost::asio::awaitable<void> handleAccountChange();
  /// Writes "identityKeyID", "identityPublicKey" and "lastSeen" on this device's record (changed keys only).
  boost::asio::awaitable<void> registerIdentity(std::string keyID, platform::foundation::Bytes publicKey);
  /// Whether the device record of that device holds exactly this key identifier and key. Up to four
  /// fetches, 200, 400 and 800 ms apart, while the record is missing or differs; false on other errors
  /// and when cancelled during a wait.
  boost::asio::awaitable<bool> isPublishedPeerIdentityTrusted(platform::foundation::UUID deviceID, std::string keyID,
                                                              platform::foundation::Bytes publicKey);

  /// The host's localized name (or "Mac") and "mac". Blocks briefly: call it off the main executor.
  [[nodiscard]] static std::pair<std::string, std::string> currentDeviceRegistrationInfo();

  /// "couldNotDetermine", "available", "restricted", "noAccount", "temporarilyUnavailable", "unknown(<n>)".
  [[nodiscard]] static std::string accountStatusDescription(platform::cloudkit::AccountStatus status);
  /// Unknown item (11) here, under the underlying error, or among the partial errors.
  [[nodiscard]] static bool containsUnknownItemCloudKitError(const platform::cloudkit::ErrorRef& error);

  [[nodiscard]] platform::foundation::UUID addObserver(Observer observer) { return observers_.add(std::move(observer)); }
  void removeObserver(const platform::foundation::UUID& token) { observers_.remove(token); }

 private:
  boost::asio::awaitable<void> initializeOnMain();
  boost::asio::awaitable<void> registerCurrentDevice();
  boost::asio::awaitable<void> registerIdentityOnMain(std::string keyID, platform::foundation::Bytes publicKey);
  boost::asio::awaitable<bool> isPublishedPeerIdentityTrustedOnMain(platform::foundation::UUID deviceID,
                                                                    std::string keyID,
                                                                    platform::foundation::Bytes publicKey);
  /// The device record identifier of this device (the shared identifier, created when missing).
  boost::asio::awaitable<platform::cloudkit::RecordID> currentDeviceRecordID();
  void setLastError(std::exception_ptr error);

  QuarnCloudKitConfiguration configuration_;
  QuarnCloudKitPlatform platform_;
  std::shared_ptr<platform::cloudkit::Container> container_;
  std::optional<std::string> currentUserRecordID_;
  bool isAvailable_ = false;
  std::exception_ptr lastError_;
  bool isInitialized_ = false;
  detail::Observers<Property> observers_;
};

}  // namespace quarn::cloudkit
