// The peer manager's error rules: classification, the searches through
// nested errors they rest on, and the retry delay.
#include <cmath>
#include <set>

#include "QuarnCloudKit/QuarnCloudKitPeerManager.hpp"
#include "platform/foundation/Unicode.hpp"

namespace quarn::cloudkit {

namespace ck = platform::cloudkit;
using ErrorRef = ck::ErrorRef;
using Seen = std::set<const ck::ErrorObject*>;

namespace {

bool isCloudKit(const ErrorRef& error) { return error && error->domain() == ck::errorDomain; }

bool hasCode(const ErrorRef& error, ck::CKErrorCode code) { return error && error->is(code); }

ErrorRef underlyingError(const ErrorRef& error) {
  const auto* value = error->userInfoValue(ck::underlyingErrorKey);
  return value ? value->error() : nullptr;
}

const ck::UserInfoValue::Dictionary* partialErrors(const ErrorRef& error) {
  const auto* value = error->userInfoValue(ck::partialErrorsByItemIDKey);
  return value ? value->dictionary() : nullptr;
}

// Every search remembers the error objects it has looked at: a user info may refer back to its error.
bool firstVisit(const ErrorRef& error, Seen& seen) { return error && seen.insert(error.get()).second; }

ErrorRef findCloudKitError(const ErrorRef& error, Seen& seen) {
  if (!firstVisit(error, seen)) return nullptr;
  if (isCloudKit(error)) return error;
  if (auto underlying = underlyingError(error)) return findCloudKitError(underlying, seen);
  if (const auto* partial = partialErrors(error))
    for (const auto& [item, value] : *partial)
      if (auto found = findCloudKitError(value.error(), seen)) return found;
  return nullptr;
}

std::optional<double> findRetryAfter(const ErrorRef& error, Seen& seen) {
  if (!firstVisit(error, seen)) return std::nullopt;
  if (const auto* value = error->userInfoValue(ck::retryAfterKey))
    if (auto number = value->number()) return number;
  if (auto underlying = underlyingError(error))
    if (auto found = findRetryAfter(underlying, seen)) return found;
  if (const auto* partial = partialErrors(error))
    for (const auto& [item, value] : *partial)
      if (auto found = findRetryAfter(value.error(), seen)) return found;
  return std::nullopt;
}

bool findZoneNotFound(const ErrorRef& error, Seen& seen) {
  if (!firstVisit(error, seen)) return false;
  if (hasCode(error, ck::CKErrorCode::zoneNotFound)) return true;
  if (findZoneNotFound(underlyingError(error), seen)) return true;
  if (const auto* partial = partialErrors(error))
    for (const auto& [item, value] : *partial)
      if (findZoneNotFound(value.error(), seen)) return true;
  return false;
}

// The walk of an error and everything its user info holds: each error object
// once, its description and then its values; texts are collected.
void walk(const ck::UserInfoValue& value, Seen& seen, std::vector<std::string>& texts,
          std::vector<ErrorRef>& errors);

void walkError(const ErrorRef& error, Seen& seen, std::vector<std::string>& texts, std::vector<ErrorRef>& errors) {
  if (!firstVisit(error, seen)) return;
  errors.push_back(error);
  texts.push_back(error->localizedDescription());
  for (const auto& [key, value] : error->userInfo()) walk(value, seen, texts, errors);
}

void walk(const ck::UserInfoValue& value, Seen& seen, std::vector<std::string>& texts,
          std::vector<ErrorRef>& errors) {
  if (auto error = value.error()) {
    walkError(error, seen, texts, errors);
  } else if (const auto* array = value.array()) {
    for (const auto& element : *array) walk(element, seen, texts, errors);
  } else if (const auto* dictionary = value.dictionary()) {
    for (const auto& [key, element] : *dictionary) walk(element, seen, texts, errors);
  } else if (const auto* text = value.text()) {
    texts.push_back(*text);
  }
}

bool isRetryableCode(std::int64_t code) {
  switch (static_cast<ck::CKErrorCode>(code)) {
    case ck::CKErrorCode::networkUnavailable:
    case ck::CKErrorCode::networkFailure:
    case ck::CKErrorCode::serviceUnavailable:
    case ck::CKErrorCode::requestRateLimited:
    case ck::CKErrorCode::zoneBusy:
    case ck::CKErrorCode::accountTemporarilyUnavailable: return true;
    default: return false;
  }
}

bool retryAfterInvalidArguments(const ErrorRef& error, bool attempted) {
  return attempted && QuarnCloudKitPeerManager::isInvalidArgumentsCloudKitError(error);
}

}  // namespace

bool QuarnCloudKitPeerManager::isInvalidArgumentsCloudKitError(const ErrorRef& error) {
  return hasCode(error, ck::CKErrorCode::invalidArguments);
}

bool QuarnCloudKitPeerManager::isUnknownItemCloudKitError(const ErrorRef& error) {
  return hasCode(error, ck::CKErrorCode::unknownItem);
}

bool QuarnCloudKitPeerManager::isMissingPeerZoneCloudKitError(const ErrorRef& error) {
  return containsZoneNotFoundCloudKitError(error);
}

bool QuarnCloudKitPeerManager::isMissingPeerRecordZoneCloudKitError(const ErrorRef& error) {
  return isUnknownItemCloudKitError(error) || containsZoneNotFoundCloudKitError(error);
}

bool QuarnCloudKitPeerManager::shouldIgnoreExistingPeerRecordQueryFailure(const ErrorRef& error) {
  return isMissingPeerRecordZoneCloudKitError(error);
}

bool QuarnCloudKitPeerManager::shouldIgnoreStaleOwnPeerCleanupFailure(const ErrorRef& error) {
  return isMissingPeerRecordZoneCloudKitError(error);
}

bool QuarnCloudKitPeerManager::shouldIgnoreParticipantIdentityRecordFailure(const ErrorRef& error) {
  return isInvalidArgumentsCloudKitError(error);
}

bool QuarnCloudKitPeerManager::shouldRetryRegistrationWithoutOverlayHints(const ErrorRef& error, bool attempted) {
  return retryAfterInvalidArguments(error, attempted);
}

bool QuarnCloudKitPeerManager::shouldRetryRegistrationWithoutBootstrapMetadata(const ErrorRef& error, bool attempted) {
  return retryAfterInvalidArguments(error, attempted);
}

bool QuarnCloudKitPeerManager::shouldRetryRegistrationWithoutOptionalPeerMetadata(const ErrorRef& error,
                                                                                  bool attempted) {
  return retryAfterInvalidArguments(error, attempted);
}

bool QuarnCloudKitPeerManager::shouldRetryRegistrationWithMinimalRecordFields(const ErrorRef& error, bool attempted) {
  return retryAfterInvalidArguments(error, attempted);
}

bool QuarnCloudKitPeerManager::isRetryablePeerWriteCloudKitError(const ErrorRef& error) {
  auto found = underlyingCloudKitError(error);
  return found && isRetryableCode(found->code());
}

std::optional<std::chrono::milliseconds> QuarnCloudKitPeerManager::retryDelayForPeerWriteCloudKitError(
    const ErrorRef& error, std::int64_t attempt) {
  using namespace std::chrono_literals;
  if (!isRetryablePeerWriteCloudKitError(error)) return std::nullopt;
  // A retry-after of 0 or less, or one that is no finite number, would retry
  // at once and for ever: it counts as absent, and the ladder applies.
  if (auto seconds = cloudKitRetryAfterSeconds(error); seconds && std::isfinite(*seconds) && *seconds > 0) {
    double milliseconds = std::ceil(*seconds * 1000.0);
    if (!std::isfinite(milliseconds) || milliseconds >= static_cast<double>(maximumRetryAfter.count()))
      return maximumRetryAfter;
    return std::chrono::milliseconds(static_cast<std::int64_t>(milliseconds));
  }
  if (attempt <= 1) return 250ms;
  if (attempt == 2) return 750ms;
  return 2000ms;
}

bool QuarnCloudKitPeerManager::isMissingProductionSchemaRecordTypeError(const ErrorRef& error,
                                                                        const std::string& recordType) {
  const auto phrase =
      "cannot create new type " + platform::foundation::lowercasedUnicode(recordType) + " in production schema";
  Seen seen;
  std::vector<std::string> texts;
  std::vector<ErrorRef> errors;
  walkError(error, seen, texts, errors);
  for (const auto& text : texts)
    if (platform::foundation::lowercasedUnicode(text).find(phrase) != std::string::npos) return true;
  return false;
}

ErrorRef QuarnCloudKitPeerManager::underlyingCloudKitError(const ErrorRef& error) {
  Seen seen;
  return findCloudKitError(error, seen);
}

std::optional<double> QuarnCloudKitPeerManager::cloudKitRetryAfterSeconds(const ErrorRef& error) {
  Seen seen;
  return findRetryAfter(error, seen);
}

bool QuarnCloudKitPeerManager::containsZoneNotFoundCloudKitError(const ErrorRef& error) {
  Seen seen;
  return findZoneNotFound(error, seen);
}

bool QuarnCloudKitPeerManager::requiresCachedPeerRecordRecovery(const ErrorRef& error) {
  Seen seen;
  std::vector<std::string> texts;
  std::vector<ErrorRef> errors;
  walkError(error, seen, texts, errors);
  for (const auto& found : errors) {
    if (!isCloudKit(found)) continue;
    switch (static_cast<ck::CKErrorCode>(found->code())) {
      case ck::CKErrorCode::unknownItem:
      case ck::CKErrorCode::changeTokenExpired:
      case ck::CKErrorCode::zoneNotFound:
      case ck::CKErrorCode::userDeletedZone: return true;
      default: break;
    }
  }
  return false;
}

}  // namespace quarn::cloudkit
