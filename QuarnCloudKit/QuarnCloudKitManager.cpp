#include "QuarnCloudKit/QuarnCloudKitManager.hpp"

#include <chrono>
#include <set>

#include "Quarn/security/QuarnSharedDeviceID.hpp"
#include "QuarnCloudKit/detail/CloudSupport.hpp"
#include "platform/cloudkit/LocalizedHostName.hpp"
#include "platform/concurrency/Actor.hpp"
#include "platform/concurrency/BlockingWork.hpp"

namespace quarn::cloudkit {

namespace ck = platform::cloudkit;
namespace pc = platform::concurrency;
using boost::asio::awaitable;

namespace {

// A record the database refused comes back in the result, not as a thrown error: it is a failure all the same.
void throwRecordError(const ck::ModifyRecordsResult& result, const ck::RecordID& id) {
  if (auto it = result.saveResults.find(id); it != result.saveResults.end() && it->second.error)
    throw ck::CloudKitError(it->second.error);
}

}  // namespace
using platform::foundation::Bytes;
using platform::foundation::UUID;

QuarnCloudKitPlatform QuarnCloudKitPlatform::system() {
  QuarnCloudKitPlatform platform;
  platform.makeContainer = ck::defaultContainerFactory();
  platform.clock = platform::concurrency::continuousSleepClock();
  platform.now = [] { return platform::foundation::Date::now(); };
  platform.localizedHostName = [] { return ck::localizedHostName(); };
  return platform;
}

QuarnCloudKitManager::QuarnCloudKitManager(QuarnCloudKitConfiguration configuration, QuarnCloudKitPlatform platform)
    : configuration_(std::move(configuration)), platform_(std::move(platform)) {}

QuarnCloudKitManager::QuarnCloudKitManager(const std::string& containerIdentifier, QuarnCloudKitPlatform platform)
    : QuarnCloudKitManager(defaultConfiguration(containerIdentifier), std::move(platform)) {}

QuarnCloudKitConfiguration QuarnCloudKitManager::defaultConfiguration(const std::string& containerIdentifier) {
  return QuarnCloudKitConfiguration{containerIdentifier, "QuarnDevice",         "QuarnPeer",
                                    "QuarnPeerZone",     "QuarnParticipantIdentity", QuarnSharedDeviceID::key,
                                    std::nullopt};
}

awaitable<void> QuarnCloudKitManager::initialize() {
  return pc::runOn(pc::mainExecutor(), shared_from_this(), &QuarnCloudKitManager::initializeOnMain);
}

awaitable<void> QuarnCloudKitManager::reinitialize() {
  auto body = [](auto self) -> awaitable<void> {
    self->observers_.assign(self->isInitialized_, false, Property::isInitialized);
    self->observers_.assign(self->currentUserRecordID_, std::nullopt, Property::currentUserRecordID);
    self->observers_.assign(self->isAvailable_, false, Property::isAvailable);
    co_await self->initializeOnMain();
  };
  return pc::runOn(pc::mainExecutor(), shared_from_this(), std::move(body));
}

awaitable<void> QuarnCloudKitManager::handleAccountChange() {
  QuarnLogger::cloud("iCloud account changed, reinitializing CloudKit");
  co_await reinitialize();
}

awaitable<void> QuarnCloudKitManager::registerIdentity(std::string keyID, Bytes publicKey) {
  return pc::runOn(pc::mainExecutor(), shared_from_this(), &QuarnCloudKitManager::registerIdentityOnMain,
                   std::move(keyID), std::move(publicKey));
}

awaitable<bool> QuarnCloudKitManager::isPublishedPeerIdentityTrusted(UUID deviceID, std::string keyID,
                                                                     Bytes publicKey) {
  return pc::runOn(pc::mainExecutor(), shared_from_this(), &QuarnCloudKitManager::isPublishedPeerIdentityTrustedOnMain,
                   deviceID, std::move(keyID), std::move(publicKey));
}

void QuarnCloudKitManager::setLastError(std::exception_ptr error) {
  lastError_ = std::move(error);
  observers_.notify(Property::lastError);
}

awaitable<void> QuarnCloudKitManager::initializeOnMain() {
  if (isInitialized_) co_return;
  QuarnLogger::cloud("CloudKit: Starting initialization for container '" + configuration_.containerIdentifier + "'");
  if (!container_) {
    auto made = platform_.makeContainer ? platform_.makeContainer(configuration_.containerIdentifier) : nullptr;
    observers_.assign(container_, std::move(made), Property::container);
    if (container_) QuarnLogger::cloud("CloudKit: Container created successfully");
  }
  if (!container_) {
    QuarnLogger::error(QuarnLogCategory::cloud(), "CloudKit: Container is nil after creation attempt");
    observers_.assign(isAvailable_, false, Property::isAvailable);
    observers_.assign(isInitialized_, true, Property::isInitialized);
    co_return;
  }

  std::exception_ptr failure;
  try {
    QuarnLogger::cloud("CloudKit: Checking account status...");
    auto container = container_;
    auto status = co_await container->accountStatus();
    QuarnLogger::cloud("CloudKit: Account status = " + accountStatusDescription(status));
    if (status != ck::AccountStatus::available) {
      observers_.assign(isAvailable_, false, Property::isAvailable);
      switch (status) {
        case ck::AccountStatus::noAccount:
          QuarnLogger::cloud("CloudKit: No iCloud account signed in - iCloud features disabled");
          break;
        case ck::AccountStatus::restricted:
          QuarnLogger::cloud("CloudKit: Account restricted (parental controls or MDM)");
          break;
        case ck::AccountStatus::couldNotDetermine:
          QuarnLogger::cloud("CloudKit: Could not determine account status");
          break;
        case ck::AccountStatus::temporarilyUnavailable:
          QuarnLogger::cloud("CloudKit: Account temporarily unavailable");
          break;
        default:
          QuarnLogger::cloud("CloudKit: Unknown account status");
          break;
      }
      observers_.assign(isInitialized_, true, Property::isInitialized);
      co_return;
    }
    observers_.assign(isAvailable_, true, Property::isAvailable);
    QuarnLogger::cloud("CloudKit: Account available, proceeding with setup");

    QuarnLogger::cloud("CloudKit: Fetching user record ID...");
    auto user = co_await container->userRecordID();
    observers_.assign(currentUserRecordID_, std::optional<std::string>(user.recordName), Property::currentUserRecordID);
    QuarnLogger::cloud("CloudKit: User record ID = " + user.recordName);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    setLastError(failure);
    observers_.assign(isAvailable_, false, Property::isAvailable);
    observers_.assign(isInitialized_, true, Property::isInitialized);
    detail::logCloudError("CloudKit initialization failed: ", failure);
    auto object = detail::errorObjectOf(failure);
    if (object->domain() == ck::errorDomain) {
      QuarnLogger::debug(QuarnLogCategory::cloud(), [&] {
        return "CloudKit initialization detail code=" + std::to_string(object->code()) +
               ", userInfo=" + object->userInfoDescription();
      });
    }
    co_return;
  }

  QuarnLogger::cloud("CloudKit: Registering current device...");
  co_await registerCurrentDevice();
  observers_.assign(isInitialized_, true, Property::isInitialized);
  QuarnLogger::cloud("CloudKit: Initialization complete");
}

awaitable<ck::RecordID> QuarnCloudKitManager::currentDeviceRecordID() {
  auto suite = configuration_.deviceIDSuiteName;
  auto key = configuration_.deviceIDKey;
  auto read = [suite, key] { return QuarnSharedDeviceID::getOrCreate(suite, key); };
  auto deviceID = co_await platform::concurrency::runBlockingWork(std::move(read));
  co_return ck::RecordID(deviceID.uuidString());
}

awaitable<void> QuarnCloudKitManager::registerCurrentDevice() {
  if (!isAvailable_ || !container_) co_return;
  auto container = container_;
  auto hostName = platform_.localizedHostName;
  auto lookUp = [hostName]() -> std::optional<std::string> { return hostName ? hostName() : std::nullopt; };
  auto name = (co_await platform::concurrency::runBlockingWork(std::move(lookUp))).value_or("Mac");
  auto recordID = co_await currentDeviceRecordID();
  auto record = std::make_shared<ck::Record>(configuration_.deviceRecordType, recordID);
  record->setValue("name", ck::FieldValue(name));
  record->setValue("deviceType", ck::FieldValue(std::string("mac")));
  record->setValue("lastSeen", ck::FieldValue(platform_.now()));
  std::exception_ptr failure;
  try {
    std::vector<ck::RecordRef> saving;
    saving.push_back(record);
    auto result = co_await container->privateCloudDatabase()->modifyRecords(saving, {}, ck::SavePolicy::changedKeys, true);
    throwRecordError(result, record->recordID());
    QuarnLogger::cloud("Registered device in CloudKit: " + name);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) detail::logCloudError("Failed to register device in CloudKit: ", failure);
}

awaitable<void> QuarnCloudKitManager::registerIdentityOnMain(std::string keyID, Bytes publicKey) {
  if (!isAvailable_ || !container_) co_return;
  auto container = container_;
  std::exception_ptr failure;
  try {
    auto recordID = co_await currentDeviceRecordID();
    auto record = std::make_shared<ck::Record>(configuration_.deviceRecordType, recordID);
    record->setValue("identityKeyID", ck::FieldValue(keyID));
    record->setValue("identityPublicKey", ck::FieldValue(publicKey));
    record->setValue("lastSeen", ck::FieldValue(platform_.now()));
    std::vector<ck::RecordRef> saving;
    saving.push_back(record);
    auto result = co_await container->privateCloudDatabase()->modifyRecords(saving, {}, ck::SavePolicy::changedKeys, true);
    throwRecordError(result, recordID);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) detail::logCloudError("Failed to register identity in CloudKit: ", failure);
}

awaitable<bool> QuarnCloudKitManager::isPublishedPeerIdentityTrustedOnMain(UUID deviceID, std::string keyID,
                                                                           Bytes publicKey) {
  using namespace std::chrono_literals;
  if (!isAvailable_ || !container_) co_return false;
  auto database = container_->privateCloudDatabase();
  auto clock = platform_.clock;
  const ck::RecordID recordID(deviceID.uuidString());
  const std::chrono::milliseconds delays[] = {200ms, 400ms, 800ms};
  for (int attempt = 0;; ++attempt) {
    bool missing = false;
    std::exception_ptr failure;
    try {
      auto record = co_await database->record(recordID);
      const auto* storedKeyID = record->string("identityKeyID");
      const auto* storedKey = record->bytes("identityPublicKey");
      if (storedKeyID && *storedKeyID == keyID && storedKey && *storedKey == publicKey) co_return true;
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      if (!containsUnknownItemCloudKitError(detail::errorObjectOf(failure))) {
        detail::logCloudError("Failed to verify same-account published identity: ", failure);
        co_return false;
      }
      missing = true;
    }
    if (attempt >= 3) {
      QuarnLogger::cloud((missing ? "Same-account published identity not found for device "
                                  : "Same-account published identity did not match authenticated identity for device ") +
                         deviceID.uuidString());
      co_return false;
    }
    bool cancelled = false;
    try {
      co_await clock->sleepUntil(clock->now() + delays[attempt]);
    } catch (const platform::foundation::CancellationError&) {
      cancelled = true;
    }
    if (cancelled) co_return false;
  }
}

std::pair<std::string, std::string> QuarnCloudKitManager::currentDeviceRegistrationInfo() {
  return {ck::localizedHostName().value_or("Mac"), "mac"};
}

std::string QuarnCloudKitManager::accountStatusDescription(ck::AccountStatus status) {
  switch (status) {
    case ck::AccountStatus::couldNotDetermine: return "couldNotDetermine";
    case ck::AccountStatus::available: return "available";
    case ck::AccountStatus::restricted: return "restricted";
    case ck::AccountStatus::noAccount: return "noAccount";
    case ck::AccountStatus::temporarilyUnavailable: return "temporarilyUnavailable";
  }
  return "unknown(" + std::to_string(static_cast<std::int64_t>(status)) + ")";
}

namespace {

bool containsUnknownItem(const ck::ErrorRef& error, std::set<const ck::ErrorObject*>& seen) {
  if (!error || !seen.insert(error.get()).second) return false;
  if (error->is(ck::CKErrorCode::unknownItem)) return true;
  if (const auto* underlying = error->userInfoValue(ck::underlyingErrorKey))
    if (containsUnknownItem(underlying->error(), seen)) return true;
  if (const auto* partial = error->userInfoValue(ck::partialErrorsByItemIDKey))
    if (const auto* items = partial->dictionary())
      for (const auto& [item, value] : *items)
        if (containsUnknownItem(value.error(), seen)) return true;
  return false;
}

}  // namespace

bool QuarnCloudKitManager::containsUnknownItemCloudKitError(const ck::ErrorRef& error) {
  std::set<const ck::ErrorObject*> seen;
  return containsUnknownItem(error, seen);
}

}  // namespace quarn::cloudkit
