// This device's peer record in the account's private database, and its
// participant identity record, so that the account's other devices find it
// (QuarnCloudKitPeerProvider reads these records).
//
// - setup() makes sure the peer zone exists and reloads the cached record.
// - registerPeer(...) writes the peer record. When the deployed schema
//   rejects a field group (invalidArguments), that group is dropped for the
//   rest of this object's life and the write is tried again: overlay hints,
//   then bootstrap metadata, then the optional metadata (identity key,
//   remote access, signalling session), then the rich metadata (device type,
//   advertisement).
// - refresh(), updateLastSeen() and cleanupStaleOwnPeers(...) keep it up to
//   date; nothing calls them on a timer.
// Transient failures (no network, throttling, a busy zone, an account that
// is briefly unavailable) are retried without an attempt limit, after the
// server's retry-after time or 250 ms, 750 ms, then every 2 s, until the
// write succeeds or the task is cancelled.
//
// An observable object of the main executor, built from a manager (held
// strongly); its operations hop there. There is no guard against overlapping
// calls: they interleave at their suspensions.
//
//   auto peers = std::make_shared<QuarnCloudKitPeerManager>(manager);
//   co_await peers->setup();
//   co_await peers->registerPeer(deviceID, "Studio", advertisement, publicKey, true, sessionID, metadata, hints);
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Quarn/bootstrap-records/QuarnBootstrapMetadata.hpp"
#include "Quarn/peers/QuarnPeerAdvertisement.hpp"
#include "QuarnCloudKit/QuarnCloudKitManager.hpp"
#include "QuarnCloudKit/QuarnCloudKitOverlayHint.hpp"
#include "QuarnCloudKit/detail/BoundOperations.hpp"
#include "QuarnCloudKit/detail/Observers.hpp"
#include "platform/cloudkit/Database.hpp"

namespace quarn::cloudkit {

class QuarnCloudKitPeerManager : public std::enable_shared_from_this<QuarnCloudKitPeerManager> {
 public:
  enum class Property { peerRecord, isLoading, lastError };
  using Observer = std::function<void(Property)>;

  explicit QuarnCloudKitPeerManager(std::shared_ptr<QuarnCloudKitManager> cloudKitManager);
  QuarnCloudKitPeerManager(const QuarnCloudKitPeerManager&) = delete;
  QuarnCloudKitPeerManager& operator=(const QuarnCloudKitPeerManager&) = delete;

  /// The last known state of this device's peer record (shared with this object: do not change it).
  [[nodiscard]] const platform::cloudkit::RecordRef& peerRecord() const { return peerRecord_; }
  [[nodiscard]] bool isLoading() const { return isLoading_; }
  [[nodiscard]] const std::exception_ptr& lastError() const { return lastError_; }
  [[nodiscard]] const std::optional<std::string>& cachedPeerRecordName() const { return cachedPeerRecordName_; }
  [[nodiscard]] const platform::cloudkit::RecordZoneID& peerZoneID() const { return peerZoneID_; }

  /// The schema flags: each starts true and is cleared at most once.
  struct SchemaSupport {
    bool bootstrapMetadata = true;
    bool overlayHints = true;
    bool optionalPeerMetadata = true;
    bool richPeerMetadata = true;
    bool participantIdentityRecords = true;
    friend bool operator==(const SchemaSupport&, const SchemaSupport&) = default;
  };
  [[nodiscard]] const SchemaSupport& schemaSupport() const { return schema_; }

  /// Never throws; a failure is kept in lastError().
  boost::asio::awaitable<void> setup();
  /// Throws QuarnCloudKitError::containerUnavailable while CloudKit is unavailable, and the
  /// error of a failed write that no schema fallback applies to.
  boost::asio::awaitable<void> registerPeer(platform::foundation::UUID deviceID, std::string name,
                                            QuarnPeerAdvertisement advertisement,
                                            std::optional<platform::foundation::Bytes> identityPublicKey,
                                            bool remoteAccessEnabled, std::optional<std::string> signalingSessionID,
                                            std::optional<QuarnBootstrapMetadata> bootstrapMetadata,
                                            std::vector<QuarnCloudKitOverlayHint> overlayHints);

  /// Reloads the cached record; never throws.
  boost::asio::awaitable<void> refresh();
  /// Writes the present date into "lastSeen" of this device's record; never throws.
  boost::asio::awaitable<void> updateLastSeen();
  /// Deletes the peer records (first query page) that carry this device's name, normalised
  /// (trimmed, lower-cased, canonically equal), under another device identifier; answers how
  /// many it asked to delete.
  ///
  /// Pass the current identity key identifier whenever you have it: then only records whose
  /// advertisement carries that same key identifier are deleted. Without it, every record of
  /// another device with the same normalised name is deleted, whatever its advertisement says:
  /// a second device that shares this device's name loses its record until it registers again.
  boost::asio::awaitable<std::int64_t> cleanupStaleOwnPeers(platform::foundation::UUID currentDeviceID,
                                                            std::string currentPeerName,
                                                            std::optional<std::string> currentIdentityKeyID);

  [[nodiscard]] platform::foundation::UUID addObserver(Observer observer) { return observers_.add(std::move(observer)); }
  void removeObserver(const platform::foundation::UUID& token) { observers_.remove(token); }

  // The error rules. Each looks at the error as the platform's error object.
  using ErrorRef = platform::cloudkit::ErrorRef;
  /// Code 12 of the CloudKit domain, on the error itself.
  [[nodiscard]] static bool isInvalidArgumentsCloudKitError(const ErrorRef& error);
  /// Code 11 of the CloudKit domain, on the error itself.
  [[nodiscard]] static bool isUnknownItemCloudKitError(const ErrorRef& error);
  /// A zone-not-found error (26) here, under the underlying error or among the partial errors, at any depth.
  [[nodiscard]] static bool isMissingPeerZoneCloudKitError(const ErrorRef& error);
  /// Code 11 on the error itself, or a zone-not-found error anywhere in it.
  [[nodiscard]] static bool isMissingPeerRecordZoneCloudKitError(const ErrorRef& error);
  [[nodiscard]] static bool shouldIgnoreExistingPeerRecordQueryFailure(const ErrorRef& error);
  [[nodiscard]] static bool shouldIgnoreStaleOwnPeerCleanupFailure(const ErrorRef& error);
  [[nodiscard]] static bool shouldIgnoreParticipantIdentityRecordFailure(const ErrorRef& error);
  [[nodiscard]] static bool shouldRetryRegistrationWithoutOverlayHints(const ErrorRef& error,
                                                                       bool attemptedOverlayHintsWrite);
  [[nodiscard]] static bool shouldRetryRegistrationWithoutBootstrapMetadata(const ErrorRef& error,
                                                                            bool attemptedBootstrapMetadataWrite);
  [[nodiscard]] static bool shouldRetryRegistrationWithoutOptionalPeerMetadata(const ErrorRef& error,
                                                                               bool attemptedOptionalPeerMetadataWrite);
  [[nodiscard]] static bool shouldRetryRegistrationWithMinimalRecordFields(const ErrorRef& error,
                                                                           bool attemptedRichPeerMetadataWrite);
  /// The CloudKit error found (the error itself, else under the underlying error, else the first
  /// among the partial errors) has code 3, 4, 6, 7, 23 or 36.
  [[nodiscard]] static bool isRetryablePeerWriteCloudKitError(const ErrorRef& error);
  /// The wait before the next attempt, or none when the error is not retried: the retry-after time
  /// rounded up to whole milliseconds (at most one hour; a value that is not a positive finite number
  /// counts as absent), else 250 ms, 750 ms, 2 s for attempts 1, 2 and 3 or more.
  [[nodiscard]] static std::optional<std::chrono::milliseconds> retryDelayForPeerWriteCloudKitError(
      const ErrorRef& error, std::int64_t attempt);
  /// Some text of the error (descriptions and texts of its user info, at any depth), lower-cased,
  /// contains "cannot create new type <record type lower-cased> in production schema".
  [[nodiscard]] static bool isMissingProductionSchemaRecordTypeError(const ErrorRef& error,
                                                                     const std::string& recordType);

  /// The CloudKit error search; null when there is none.
  [[nodiscard]] static ErrorRef underlyingCloudKitError(const ErrorRef& error);
  /// The retry-after search: the number under the retry-after key, here, under the underlying error, or
  /// among the partial errors.
  [[nodiscard]] static std::optional<double> cloudKitRetryAfterSeconds(const ErrorRef& error);
  [[nodiscard]] static bool containsZoneNotFoundCloudKitError(const ErrorRef& error);
  /// A CloudKit error anywhere in the error with code 11, 21, 26 or 28: the cached record name must go.
  [[nodiscard]] static bool requiresCachedPeerRecordRecovery(const ErrorRef& error);

  /// The longest wait a retry-after time may ask for.
  static constexpr std::chrono::milliseconds maximumRetryAfter{3600 * 1000};

 private:
  using QueryResults = detail::QueryResults;
  using SaveResults = detail::SaveResults;

  boost::asio::awaitable<void> setupOnMain();
  boost::asio::awaitable<void> registerPeerOnMain(platform::foundation::UUID deviceID, std::string name,
                                                  QuarnPeerAdvertisement advertisement,
                                                  std::optional<platform::foundation::Bytes> identityPublicKey,
                                                  bool remoteAccessEnabled,
                                                  std::optional<std::string> signalingSessionID,
                                                  std::optional<QuarnBootstrapMetadata> bootstrapMetadata,
                                                  std::vector<QuarnCloudKitOverlayHint> overlayHints);
  boost::asio::awaitable<void> refreshOnMain();
  boost::asio::awaitable<void> updateLastSeenOnMain();
  boost::asio::awaitable<std::int64_t> cleanupStaleOwnPeersOnMain(platform::foundation::UUID currentDeviceID,
                                                                  std::string currentPeerName,
                                                                  std::optional<std::string> currentIdentityKeyID);

  boost::asio::awaitable<platform::cloudkit::RecordRef> fetchCachedPeerRecord();
  void clearCachedPeerRecordForRecovery(const std::string& reason, const std::exception_ptr& error);
  boost::asio::awaitable<platform::cloudkit::RecordRef> fetchOrCreatePeerRecord(platform::foundation::UUID deviceID);
  boost::asio::awaitable<platform::cloudkit::RecordRef> persistPeerRecord(
      platform::cloudkit::RecordRef record, std::optional<platform::foundation::Bytes> identityPublicKey);
  boost::asio::awaitable<void> upsertParticipantIdentityRecord(platform::foundation::Bytes publicKey);
  /// Runs the operation, retrying it by the delay rule.
  template <typename F>
  auto performRetryablePeerWrite(std::string operationName, F operation) -> std::invoke_result_t<F&>;
  boost::asio::awaitable<void> ensurePeerZone();
  /// Sleeps on the platform's clock; throws CancellationError when cancelled.
  boost::asio::awaitable<void> sleep(std::chrono::milliseconds delay);

  void setLastError(std::exception_ptr error);
  void setPeerRecord(platform::cloudkit::RecordRef record) {
    observers_.assign(peerRecord_, std::move(record), Property::peerRecord);
  }
  void setLoading(bool value) { observers_.assign(isLoading_, value, Property::isLoading); }

  std::shared_ptr<QuarnCloudKitManager> cloudKitManager_;
  platform::cloudkit::RecordZoneID peerZoneID_;
  detail::BoundOperations operations_;
  std::optional<std::string> cachedPeerRecordName_;
  SchemaSupport schema_;
  platform::cloudkit::RecordRef peerRecord_;
  bool isLoading_ = false;
  std::exception_ptr lastError_;
  detail::Observers<Property> observers_;
};

}  // namespace quarn::cloudkit
