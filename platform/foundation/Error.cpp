#include "platform/foundation/Error.hpp"

#include <typeinfo>

namespace platform::foundation {

Error::Error(std::string description, std::string domain, std::int64_t code, std::string typeName)
    : description_(std::move(description)),
      domain_(std::move(domain)),
      code_(code),
      typeName_(std::move(typeName)) {}

CancellationError::CancellationError()
    : Error("The operation couldn\xE2\x80\x99t be completed. (Swift.CancellationError error 1.)",
            "Swift.CancellationError", 1, "Swift.CancellationError") {}

ErrorIdentity identify(const std::exception& error) {
  if (auto* e = dynamic_cast<const Error*>(&error)) {
    return {e->description(), e->domain(), e->code(), e->typeName()};
  }
  std::string type = typeid(error).name();
  return {error.what(), "std.exception", 0, "std.exception"};
}

ErrorIdentity identify(const std::exception_ptr& error) {
  if (!error) return {"Unknown error", "std.exception", 0, "std.exception"};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return identify(e);
  } catch (...) {
    return {"Unknown error", "unknown", 0, "unknown"};
  }
}

std::string describe(const std::exception& error) { return identify(error).description; }
std::string describe(const std::exception_ptr& error) { return identify(error).description; }

bool isCancellation(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const CancellationError&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace platform::foundation
