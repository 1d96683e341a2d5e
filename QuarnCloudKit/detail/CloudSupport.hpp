// What the CloudKit classes share: their error log lines and the platform's
// error object of a caught error.
#pragma once

#include <exception>
#include <string>

#include "Quarn/foundation/QuarnLogger.hpp"
#include "platform/cloudkit/CloudKitError.hpp"
#include "platform/foundation/Error.hpp"

namespace quarn::cloudkit::detail {

/// An error line in the "cloud" category: the message followed by the error's description.
inline void logCloudError(const std::string& message, const std::exception_ptr& error,
                          platform::log::CallSite site = platform::log::CallSite::current()) {
  QuarnLogger::error(QuarnLogCategory::cloud(), error, message + platform::foundation::describe(error), site);
}

/// The platform's error object of a caught error.
inline platform::cloudkit::ErrorRef errorObjectOf(const std::exception_ptr& error) {
  return platform::cloudkit::errorObject(error);
}

}  // namespace quarn::cloudkit::detail
