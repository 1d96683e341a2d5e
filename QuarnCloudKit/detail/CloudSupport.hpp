// What the CloudKit classes share: their error log lines, the hop onto the
// main executor, and the canonical record name of a device.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "Quarn/foundation/QuarnLogger.hpp"
#include "platform/cloudkit/CloudKitError.hpp"
#include "platform/concurrency/Actor.hpp"
#include "platform/concurrency/Runtime.hpp"
#include "platform/foundation/Error.hpp"

namespace quarn::cloudkit::detail {

/// An error line in the "cloud" category: the message followed by the error's description.
inline void logCloudError(const std::string& message, const std::exception_ptr& error,
                          platform::log::CallSite site = platform::log::CallSite::current()) {
  QuarnLogger::error(QuarnLogCategory::cloud(), error, message + platform::foundation::describe(error), site);
}

/// Runs `body()` on the main executor and returns its result.
template <typename F>
auto onMain(F body) {
  return platform::concurrency::runOn(platform::concurrency::mainExecutor(), std::move(body));
}

/// The platform's error object of a caught error.
inline platform::cloudkit::ErrorRef errorObjectOf(const std::exception_ptr& error) {
  return platform::cloudkit::errorObject(error);
}

}  // namespace quarn::cloudkit::detail
