// The text a log line of the transports gives an error: the description of
// our own errors, what() of any other exception.
#pragma once

#include <exception>
#include <string>

#include "platform/foundation/Error.hpp"

namespace quarn::detail {

inline std::string errorDescription(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const platform::foundation::Error& e) {
    return e.description();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

}  // namespace quarn::detail
