#include "QuarnCloudKit/QuarnCloudKitPeerManager.hpp"

#include <type_traits>

#include "Quarn/security/QuarnIdentityManager.hpp"
#include "QuarnCloudKit/QuarnCloudKitError.hpp"
#include "QuarnCloudKit/QuarnCloudKitPeerInfo.hpp"
#include "QuarnCloudKit/detail/CloudSupport.hpp"
#include "platform/concurrency/Actor.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/foundation/Unicode.hpp"

namespace quarn::cloudkit {

namespace ck = platform::cloudkit;
namespace pc = platform::concurrency;
namespace pf = platform::foundation;
using boost::asio::awaitable;
using Key = QuarnCloudKitPeerRecordKey;
using pf::Bytes;
using pf::UUID;

namespace {

/// A duration as the platform writes one: "0.25 seconds", "2.0 seconds".
std::string durationText(std::chrono::milliseconds delay) {
  auto ms = delay.count();
  std::string text = std::to_string(ms / 1000) + ".";
  auto fraction = ms % 1000;
  if (fraction == 0) return text + "0 seconds";
  std::string tail = std::to_string(fraction);
  tail.insert(0, 3 - tail.size(), '0');
  while (tail.size() > 1 && tail.back() == '0') tail.pop_back();
  return text + tail + " seconds";
}

void setField(ck::Record& record, Key key, std::optional<ck::FieldValue> value) {
  record.setValue(recordKey(key), std::move(value));
}

/// The JSON bytes of a value, or none when it does not encode.
template <typename Encode>
std::optional<ck::FieldValue> encoded(Encode encode) {
  try {
    return ck::FieldValue(encode());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

/// The name as cleanup compares it: lower-cased (full Unicode), then trimmed.
std::string normalizedPeerName(std::string_view name) {
  return pf::trimmingWhitespaceAndNewlines(pf::lowercasedUnicode(name));
}

}  // namespace

QuarnCloudKitPeerManager::QuarnCloudKitPeerManager(std::shared_ptr<QuarnCloudKitManager> cloudKitManager)
    : cloudKitManager_(std::move(cloudKitManager)),
      peerZoneID_{cloudKitManager_->configuration().peerZoneName, ck::currentUserDefaultName},
      operations_(detail::BoundOperations::bind(cloudKitManager_)) {}

void QuarnCloudKitPeerManager::setLastError(std::exception_ptr error) {
  lastError_ = std::move(error);
  observers_.notify(Property::lastError);
}

awaitable<void> QuarnCloudKitPeerManager::sleep(std::chrono::milliseconds delay) {
  auto clock = cloudKitManager_->platformServices().clock;
  co_await clock->sleepUntil(clock->now() + delay);
}

template <typename F>
auto QuarnCloudKitPeerManager::performRetryablePeerWrite(std::string operationName, F operation)
    -> std::invoke_result_t<F&> {
  using T = typename std::invoke_result_t<F&>::value_type;
  for (std::int64_t attempt = 1;; ++attempt) {
    std::exception_ptr failure;
    try {
      if constexpr (std::is_void_v<T>) {
        co_await operation();
        co_return;
      } else {
        co_return co_await operation();
      }
    } catch (...) {
      failure = std::current_exception();
    }
    auto delay = retryDelayForPeerWriteCloudKitError(detail::errorObjectOf(failure), attempt);
    if (!delay) std::rethrow_exception(failure);
    QuarnLogger::cloud("PeerManager: transient CloudKit failure during " + operationName + "; retrying attempt " +
                       std::to_string(attempt) + " in " + durationText(*delay));
    co_await sleep(*delay);
  }
}

awaitable<void> QuarnCloudKitPeerManager::ensurePeerZone() {
  auto ensure = [this]() { return operations_.ensureZone(ck::RecordZone{peerZoneID_}); };
  co_await performRetryablePeerWrite("ensure peer zone", std::move(ensure));
}

// Setup.

awaitable<void> QuarnCloudKitPeerManager::setup() {
  return pc::runOn(pc::mainExecutor(), shared_from_this(), &QuarnCloudKitPeerManager::setupOnMain);
}

awaitable<void> QuarnCloudKitPeerManager::setupOnMain() {
  if (!operations_.isCloudKitAvailable()) {
    QuarnLogger::cloud("PeerManager: skipping setup because CloudKit is unavailable");
    co_return;
  }
  setLoading(true);
  setLastError(nullptr);
  std::exception_ptr failure;
  try {
    co_await ensurePeerZone();
    auto fetch = [this]() { return fetchCachedPeerRecord(); };
    auto record = co_await performRetryablePeerWrite("refresh peer state", std::move(fetch));
    if (record) setPeerRecord(record);
    setLoading(false);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    setLastError(failure);
    detail::logCloudError("PeerManager setup failed: ", failure);
    setLoading(false);
  }
}

// The cached record.

awaitable<ck::RecordRef> QuarnCloudKitPeerManager::fetchCachedPeerRecord() {
  if (!cachedPeerRecordName_) co_return nullptr;
  const ck::RecordID id(*cachedPeerRecordName_, peerZoneID_);
  for (std::int64_t attempt = 1;; ++attempt) {
    std::exception_ptr failure;
    try {
      auto record = co_await operations_.fetchRecord(id);
      setPeerRecord(record);
      co_return record;
    } catch (...) {
      failure = std::current_exception();
    }
    auto object = detail::errorObjectOf(failure);
    if (auto delay = retryDelayForPeerWriteCloudKitError(object, attempt)) {
      QuarnLogger::cloud("PeerManager: transient CloudKit failure during cached peer fetch; retrying attempt " +
                         std::to_string(attempt) + " in " + durationText(*delay));
      co_await sleep(*delay);
      continue;
    }
    if (requiresCachedPeerRecordRecovery(object)) {
      clearCachedPeerRecordForRecovery("cached peer fetch failed", failure);
      co_return nullptr;
    }
    std::rethrow_exception(failure);
  }
}

void QuarnCloudKitPeerManager::clearCachedPeerRecordForRecovery(const std::string& reason,
                                                                const std::exception_ptr& error) {
  cachedPeerRecordName_.reset();
  setPeerRecord(nullptr);
  QuarnLogger::cloud("PeerManager: clearing cached peer record after " + reason + ": " + pf::describe(error));
}

awaitable<ck::RecordRef> QuarnCloudKitPeerManager::fetchOrCreatePeerRecord(UUID deviceID) {
  if (peerRecord_) co_return peerRecord_;
  if (auto cached = co_await fetchCachedPeerRecord()) co_return cached;

  const auto& configuration = cloudKitManager_->configuration();
  ck::Query query{configuration.peerRecordType,
                  ck::Predicate::keyEquals(recordKey(Key::deviceID), ck::FieldValue(deviceID.uuidString()))};
  std::exception_ptr failure;
  try {
    auto results = co_await operations_.queryRecords(std::move(query), peerZoneID_);
    for (const auto& [id, result] : results) {
      if (!result.record) continue;
      cachedPeerRecordName_ = result.record->recordID().recordName;
      setPeerRecord(result.record);
      co_return result.record;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (isMissingPeerRecordZoneCloudKitError(detail::errorObjectOf(failure)))
      QuarnLogger::cloud("PeerManager: existing peer lookup missed in CloudKit; creating a replacement record");
    else
      detail::logCloudError("Failed to query existing peer record: ", failure);
  }
  auto record = std::make_shared<ck::Record>(configuration.peerRecordType,
                                             ck::RecordID(deviceID.uuidString(), peerZoneID_));
  setField(*record, Key::createdAt, ck::FieldValue(cloudKitManager_->platformServices().now()));
  cachedPeerRecordName_ = record->recordID().recordName;
  setPeerRecord(record);
  co_return record;
}

// Registration.

awaitable<void> QuarnCloudKitPeerManager::registerPeer(UUID deviceID, std::string name,
                                                       QuarnPeerAdvertisement advertisement,
                                                       std::optional<Bytes> identityPublicKey,
                                                       bool remoteAccessEnabled,
                                                       std::optional<std::string> signalingSessionID,
                                                       std::optional<QuarnBootstrapMetadata> bootstrapMetadata,
                                                       std::vector<QuarnCloudKitOverlayHint> overlayHints) {
  return pc::runOn(pc::mainExecutor(), shared_from_this(), &QuarnCloudKitPeerManager::registerPeerOnMain, deviceID,
                   std::move(name), std::move(advertisement), std::move(identityPublicKey), remoteAccessEnabled,
                   std::move(signalingSessionID), std::move(bootstrapMetadata), std::move(overlayHints));
}

awaitable<void> QuarnCloudKitPeerManager::registerPeerOnMain(UUID deviceID, std::string name,
                                                             QuarnPeerAdvertisement advertisement,
                                                             std::optional<Bytes> identityPublicKey,
                                                             bool remoteAccessEnabled,
                                                             std::optional<std::string> signalingSessionID,
                                                             std::optional<QuarnBootstrapMetadata> bootstrapMetadata,
                                                             std::vector<QuarnCloudKitOverlayHint> overlayHints) {
  if (!operations_.isCloudKitAvailable()) throw QuarnCloudKitError::containerUnavailable();
  setLoading(true);
  setLastError(nullptr);
  std::exception_ptr failure;
  try {
    co_await ensurePeerZone();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    setLoading(false);
    std::rethrow_exception(failure);
  }

  for (;;) {
    ck::RecordRef record;
    try {
      record = co_await fetchOrCreatePeerRecord(deviceID);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      setLoading(false);
      std::rethrow_exception(failure);
    }

    // The fields of this pass, and what it attempted.
    const bool attemptedRich = schema_.richPeerMetadata;
    const bool attemptedOptional = schema_.optionalPeerMetadata;
    const bool attemptedBootstrap = schema_.bootstrapMetadata && bootstrapMetadata.has_value();
    const bool attemptedOverlay = schema_.overlayHints && !overlayHints.empty();
    setField(*record, Key::deviceID, ck::FieldValue(deviceID.uuidString()));
    setField(*record, Key::name, ck::FieldValue(name));
    if (attemptedRich) {
      auto type = advertisement.deviceType().value_or(DeviceType::unknown);
      setField(*record, Key::deviceType, ck::FieldValue(std::string(rawValue(type))));
      setField(*record, Key::advertisementBlob, encoded([&] { return pf::encodeJsonBytes(advertisement.toJson()); }));
    } else {
      setField(*record, Key::deviceType, std::nullopt);
      setField(*record, Key::advertisementBlob, std::nullopt);
    }
    if (attemptedOptional) {
      setField(*record, Key::identityPublicKey,
               identityPublicKey ? std::optional<ck::FieldValue>(*identityPublicKey) : std::nullopt);
      setField(*record, Key::remoteAccessEnabled, ck::FieldValue(std::int64_t{remoteAccessEnabled ? 1 : 0}));
      setField(*record, Key::signalingSessionID,
               signalingSessionID ? std::optional<ck::FieldValue>(*signalingSessionID) : std::nullopt);
    } else {
      setField(*record, Key::identityPublicKey, std::nullopt);
      setField(*record, Key::remoteAccessEnabled, std::nullopt);
      setField(*record, Key::signalingSessionID, std::nullopt);
    }
    setField(*record, Key::bootstrapMetadataBlob,
             attemptedBootstrap ? encoded([&] { return pf::encodeJsonBytes(bootstrapMetadata->toJson()); })
                                : std::nullopt);
    setField(*record, Key::overlayHintsBlob,
             attemptedOverlay ? encoded([&] { return QuarnCloudKitOverlayHint::listToJsonBytes(overlayHints); })
                              : std::nullopt);
    setField(*record, Key::lastSeen, ck::FieldValue(cloudKitManager_->platformServices().now()));

    ck::RecordRef saved;
    try {
      auto persist = [this, record, identityPublicKey]() { return persistPeerRecord(record, identityPublicKey); };
      saved = co_await performRetryablePeerWrite("persist peer record", std::move(persist));
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) {
      setPeerRecord(saved);
      QuarnLogger::cloud("Registered peer in CloudKit: " + saved->recordID().recordName);
      setLoading(false);
      co_return;
    }

    auto object = detail::errorObjectOf(failure);
    if (shouldRetryRegistrationWithoutOverlayHints(object, attemptedOverlay)) {
      schema_.overlayHints = false;
      QuarnLogger::cloud(
          "ShareManager: schema rejected overlay hints; retrying peer registration without overlay hints");
    } else if (shouldRetryRegistrationWithoutBootstrapMetadata(object, attemptedBootstrap)) {
      schema_.bootstrapMetadata = false;
      QuarnLogger::cloud(
          "PeerManager: schema rejected bootstrap metadata; retrying peer registration without bootstrap metadata");
    } else if (shouldRetryRegistrationWithoutOptionalPeerMetadata(object, attemptedOptional)) {
      schema_.optionalPeerMetadata = false;
      QuarnLogger::cloud("PeerManager: schema rejected optional peer metadata; retrying with base fields only");
    } else if (shouldRetryRegistrationWithMinimalRecordFields(object, attemptedRich)) {
      schema_.richPeerMetadata = false;
      QuarnLogger::cloud("PeerManager: schema rejected rich peer metadata; retrying with minimal legacy fields");
    } else {
      setLastError(failure);
      setLoading(false);
      std::rethrow_exception(failure);
    }
    failure = nullptr;
  }
}

awaitable<ck::RecordRef> QuarnCloudKitPeerManager::persistPeerRecord(ck::RecordRef record,
                                                                     std::optional<Bytes> identityPublicKey) {
  std::vector<ck::RecordRef> saving;
  saving.push_back(record);
  auto results = co_await operations_.modifyRecords(saving, {}, ck::SavePolicy::changedKeys);
  ck::RecordRef taken = record;
  if (auto it = results.find(record->recordID()); it != results.end()) {
    if (it->second.error) throw ck::CloudKitError(it->second.error);
    if (it->second.record) taken = it->second.record;
  }
  cachedPeerRecordName_ = taken->recordID().recordName;
  setPeerRecord(taken);

  if (schema_.participantIdentityRecords && identityPublicKey) {
    std::exception_ptr failure;
    try {
      co_await upsertParticipantIdentityRecord(*identityPublicKey);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      if (!shouldIgnoreParticipantIdentityRecordFailure(detail::errorObjectOf(failure))) std::rethrow_exception(failure);
      schema_.participantIdentityRecords = false;
      QuarnLogger::cloud(
          "PeerManager: schema rejected participant identity records; continuing without participant identity "
          "metadata");
    }
  }
  co_return taken;
}

awaitable<void> QuarnCloudKitPeerManager::upsertParticipantIdentityRecord(Bytes publicKey) {
  auto keyID = QuarnIdentityManager::keyID(publicKey);
  auto record = std::make_shared<ck::Record>(cloudKitManager_->configuration().participantIdentityRecordType,
                                             ck::RecordID("identity-" + keyID, peerZoneID_));
  record->setValue("keyID", ck::FieldValue(keyID));
  record->setValue("publicKey", ck::FieldValue(std::move(publicKey)));
  record->setValue("lastSeen", ck::FieldValue(cloudKitManager_->platformServices().now()));
  std::vector<ck::RecordRef> saving;
  saving.push_back(record);
  auto results = co_await operations_.modifyRecords(saving, {}, ck::SavePolicy::changedKeys);
  // The database answers a refused record (a type the schema lacks) in its result, not by throwing.
  if (auto it = results.find(record->recordID()); it != results.end() && it->second.error)
    throw ck::CloudKitError(it->second.error);
}

// Upkeep.

awaitable<void> QuarnCloudKitPeerManager::refresh() {
  return pc::runOn(pc::mainExecutor(), shared_from_this(), &QuarnCloudKitPeerManager::refreshOnMain);
}

awaitable<void> QuarnCloudKitPeerManager::refreshOnMain() {
  if (!operations_.isCloudKitAvailable()) {
    setPeerRecord(nullptr);
    setLastError(nullptr);
    co_return;
  }
  setLoading(true);
  setLastError(nullptr);
  std::exception_ptr failure;
  try {
    if (auto record = co_await fetchCachedPeerRecord()) setPeerRecord(record);
    setLoading(false);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    setPeerRecord(nullptr);
    setLastError(failure);
    detail::logCloudError("PeerManager refresh failed: ", failure);
    setLoading(false);
  }
}

awaitable<void> QuarnCloudKitPeerManager::updateLastSeen() {
  return pc::runOn(pc::mainExecutor(), shared_from_this(), &QuarnCloudKitPeerManager::updateLastSeenOnMain);
}

awaitable<void> QuarnCloudKitPeerManager::updateLastSeenOnMain() {
  const auto lastSeen = recordKey(Key::lastSeen);
  const auto now = cloudKitManager_->platformServices().now();
  ck::RecordRef record;
  std::exception_ptr failure;
  if (peerRecord_) {
    record = peerRecord_->copy();
  } else {
    try {
      record = co_await fetchCachedPeerRecord();
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      detail::logCloudError("Failed to load cached peer record for lastSeen update: ", failure);
      co_return;
    }
    if (!record) co_return;
  }
  record->setValue(lastSeen, ck::FieldValue(now));

  try {
    auto save = [this, record]() {
      std::vector<ck::RecordRef> saving;
      saving.push_back(record);
      return operations_.modifyRecords(std::move(saving), {}, ck::SavePolicy::changedKeys);
    };
    auto results = co_await performRetryablePeerWrite("update peer lastSeen", std::move(save));
    auto it = results.find(record->recordID());
    if (it == results.end() || (!it->second.error && !it->second.record)) {
      setPeerRecord(record);
    } else if (it->second.record) {
      setPeerRecord(it->second.record);
    } else {
      failure = std::make_exception_ptr(ck::CloudKitError(it->second.error));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  if (requiresCachedPeerRecordRecovery(detail::errorObjectOf(failure)))
    clearCachedPeerRecordForRecovery("lastSeen save failed", failure);
  else
    detail::logCloudError("Failed to update peer lastSeen: ", failure);
}

awaitable<std::int64_t> QuarnCloudKitPeerManager::cleanupStaleOwnPeers(UUID currentDeviceID,
                                                                       std::string currentPeerName,
                                                                       std::optional<std::string> currentIdentityKeyID) {
  return pc::runOn(pc::mainExecutor(), shared_from_this(), &QuarnCloudKitPeerManager::cleanupStaleOwnPeersOnMain,
                   currentDeviceID, std::move(currentPeerName), std::move(currentIdentityKeyID));
}

awaitable<std::int64_t> QuarnCloudKitPeerManager::cleanupStaleOwnPeersOnMain(
    UUID currentDeviceID, std::string currentPeerName, std::optional<std::string> currentIdentityKeyID) {
  const auto currentName = normalizedPeerName(currentPeerName);
  ck::Query query{cloudKitManager_->configuration().peerRecordType, ck::Predicate::alwaysTrue()};
  QueryResults results;
  std::exception_ptr failure;
  try {
    results = co_await operations_.queryRecords(std::move(query), peerZoneID_);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (!shouldIgnoreStaleOwnPeerCleanupFailure(detail::errorObjectOf(failure))) std::rethrow_exception(failure);
    QuarnLogger::cloud("PeerManager: skipping stale own-peer cleanup because the peer record zone is not yet available");
    co_return 0;
  }

  std::vector<ck::RecordID> stale;
  for (const auto& [id, result] : results) {
    if (!result.record) continue;
    const auto& record = *result.record;
    std::optional<UUID> deviceID;
    if (const auto* text = record.string(recordKey(Key::deviceID))) deviceID = UUID::parse(*text);
    if (!deviceID) deviceID = UUID::parse(record.recordID().recordName);
    if (!deviceID || *deviceID == currentDeviceID) continue;
    if (currentIdentityKeyID) {
      const auto* blob = record.bytes(recordKey(Key::advertisementBlob));
      if (!blob) continue;
      std::optional<std::string> keyID;
      try {
        keyID = QuarnPeerAdvertisement::fromJson(pf::parseJson(pf::ByteView(*blob))).identityKeyID();
      } catch (const std::exception&) {
        continue;
      }
      if (!keyID || *keyID != *currentIdentityKeyID) continue;
    }
    const auto* name = record.string(recordKey(Key::name));
    if (!pf::canonicallyEquivalent(normalizedPeerName(name ? *name : std::string()), currentName)) continue;
    stale.push_back(record.recordID());
  }
  if (stale.empty()) co_return 0;
  const auto count = static_cast<std::int64_t>(stale.size());
  (void)co_await operations_.modifyRecords({}, std::move(stale), ck::SavePolicy::changedKeys);
  co_return count;
}

}  // namespace quarn::cloudkit
