// The error objects of the cloud database: a domain, an integer code, a
// localized description and a user-info dictionary whose values may be
// texts, numbers, other error objects, arrays and dictionaries. Errors nest
// through the user info: one underlying error, the per-item errors of a
// partial failure, the retry-after time the server asks for.
//
// Error objects are shared and compared by identity (a walk over nested
// errors remembers which it has seen), and a user info may even refer back
// to its own error. Operations of this layer throw CloudKitError, which
// carries one error object; any other caught error is seen through
// errorObject() as an object of its own domain and code.
//
//   auto busy = makeCloudKitError(CKErrorCode::zoneBusy, "The zone is busy.",
//                                 {{retryAfterKey, UserInfoValue(2.5)}});
//   throw CloudKitError(busy);
//   ...
//   catch (...) { auto object = errorObject(std::current_exception()); object->code(); }
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/foundation/Error.hpp"

namespace platform::cloudkit {

/// The domain of the cloud database's own errors.
inline constexpr const char* errorDomain = "CKErrorDomain";
/// User-info key of one nested error object.
inline constexpr const char* underlyingErrorKey = "NSUnderlyingError";
/// User-info key of a dictionary from item identifier text to that item's error object.
inline constexpr const char* partialErrorsByItemIDKey = "CKPartialErrors";
/// User-info key of the seconds the server asks the client to wait, a number.
inline constexpr const char* retryAfterKey = "CKRetryAfter";

/// The published error codes of the cloud database.
enum class CKErrorCode : std::int64_t {
  internalError = 1,
  partialFailure = 2,
  networkUnavailable = 3,
  networkFailure = 4,
  badContainer = 5,
  serviceUnavailable = 6,
  requestRateLimited = 7,
  missingEntitlement = 8,
  notAuthenticated = 9,
  permissionFailure = 10,
  unknownItem = 11,
  invalidArguments = 12,
  resultsTruncated = 13,
  serverRecordChanged = 14,
  serverRejectedRequest = 15,
  constraintViolation = 19,
  operationCancelled = 20,
  changeTokenExpired = 21,
  batchRequestFailed = 22,
  zoneBusy = 23,
  badDatabase = 24,
  quotaExceeded = 25,
  zoneNotFound = 26,
  limitExceeded = 27,
  userDeletedZone = 28,
  accountTemporarilyUnavailable = 36,
};

class ErrorObject;
/// Error objects are shared; equality of two references is identity.
using ErrorRef = std::shared_ptr<ErrorObject>;

/// One value of a user info.
class UserInfoValue {
 public:
  using Array = std::vector<UserInfoValue>;
  /// Insertion-ordered; the walks go through it in this order.
  using Dictionary = std::vector<std::pair<std::string, UserInfoValue>>;

  UserInfoValue(std::string text) : value_(std::move(text)) {}  // NOLINT: a value of any of the kinds
  UserInfoValue(const char* text) : value_(std::string(text)) {}  // NOLINT
  UserInfoValue(double number) : value_(number) {}                // NOLINT
  UserInfoValue(ErrorRef error) : value_(std::move(error)) {}     // NOLINT
  UserInfoValue(Array array) : value_(std::make_shared<const Array>(std::move(array))) {}  // NOLINT
  UserInfoValue(Dictionary dictionary)  // NOLINT
      : value_(std::make_shared<const Dictionary>(std::move(dictionary))) {}

  [[nodiscard]] const std::string* text() const { return std::get_if<std::string>(&value_); }
  [[nodiscard]] std::optional<double> number() const;
  /// The error object, or null when the value is of another kind.
  [[nodiscard]] ErrorRef error() const;
  [[nodiscard]] const Array* array() const;
  [[nodiscard]] const Dictionary* dictionary() const;

 private:
  std::variant<std::string, double, ErrorRef, std::shared_ptr<const Array>, std::shared_ptr<const Dictionary>> value_;
};

/// The stand-in for the platform's error object.
class ErrorObject {
 public:
  ErrorObject(std::string domain, std::int64_t code, std::string localizedDescription,
              UserInfoValue::Dictionary userInfo = {});

  [[nodiscard]] const std::string& domain() const { return domain_; }
  [[nodiscard]] std::int64_t code() const { return code_; }
  [[nodiscard]] const std::string& localizedDescription() const { return localizedDescription_; }
  [[nodiscard]] const UserInfoValue::Dictionary& userInfo() const { return userInfo_; }
  /// The first value under `key`, or null.
  [[nodiscard]] const UserInfoValue* userInfoValue(std::string_view key) const;
  /// Whether this is the cloud database's error with that code.
  [[nodiscard]] bool is(CKErrorCode code) const;

  /// Sets or replaces the value under `key`. Not thread-safe: for building an error before it is thrown.
  void setUserInfoValue(const std::string& key, UserInfoValue value);
  /// Drops the user info (to break a cycle an error was built with).
  void clearUserInfo() { userInfo_.clear(); }

  /// "Error Domain=<domain> Code=<code> "<description>"" and the user-info keys: the platform's text of an error.
  [[nodiscard]] std::string debugDescription() const;
  /// The platform's text of the user-info dictionary: "{key = value; ...}", nested errors by their domain and code.
  [[nodiscard]] std::string userInfoDescription() const;

 private:
  std::string domain_;
  std::int64_t code_;
  std::string localizedDescription_;
  UserInfoValue::Dictionary userInfo_;
};

/// An error of the cloud database's own domain.
[[nodiscard]] ErrorRef makeCloudKitError(CKErrorCode code, std::string localizedDescription,
                                         UserInfoValue::Dictionary userInfo = {});
/// An error of any domain.
[[nodiscard]] ErrorRef makeError(std::string domain, std::int64_t code, std::string localizedDescription,
                                 UserInfoValue::Dictionary userInfo = {});

/// What this layer throws: one error object, of any domain. The base's
/// description, domain and code are the object's; the type name is "CKError".
class CloudKitError : public platform::foundation::Error {
 public:
  explicit CloudKitError(ErrorRef object);
  [[nodiscard]] const ErrorRef& object() const { return object_; }

 private:
  ErrorRef object_;
};

/// The error object of any caught error: a CloudKitError's own object, else
/// a new object with the error's domain, code and description (no user info).
[[nodiscard]] ErrorRef errorObject(const std::exception_ptr& error);
[[nodiscard]] ErrorRef errorObject(const std::exception& error);

}  // namespace platform::cloudkit
