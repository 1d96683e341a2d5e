#include "platform/foundation/Error.hpp"

#include <cxxabi.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <typeinfo>

#include <boost/system/system_error.hpp>

#include "platform/foundation/PosixErrorCode.hpp"

namespace platform::foundation {

Error::Error(std::string description, std::string domain, std::int64_t code, std::string typeName)
    : description_(std::move(description)),
      domain_(std::move(domain)),
      code_(code),
      typeName_(std::move(typeName)) {}

CancellationError::CancellationError()
    : Error("The operation couldn\xE2\x80\x99t be completed. (Swift.CancellationError error 1.)",
            "Swift.CancellationError", 1, "Swift.CancellationError") {}

namespace {

std::string demangledName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

ErrorIdentity cancellationIdentity() {
  const CancellationError cancellation;
  return {cancellation.description(), cancellation.domain(), cancellation.code(), cancellation.typeName()};
}

/// A system call's errno as a POSIX error: the Darwin number, and a cancelled
/// operation (ECANCELED, which is also Asio's operation_aborted) as the task
/// cancellation it stands for.
ErrorIdentity posixIdentity(const std::exception& error, int linuxErrno) {
  if (linuxErrno == ECANCELED) return cancellationIdentity();
  const auto code = posixErrorCodeFromErrno(linuxErrno);
  return {error.what(), PosixError::kDomain, code ? static_cast<std::int64_t>(*code) : linuxErrno,
          demangledName(typeid(error))};
}

}  // namespace

ErrorIdentity identify(const std::exception& error) {
  if (auto* e = dynamic_cast<const Error*>(&error)) {
    return {e->description(), e->domain(), e->code(), e->typeName()};
  }
  if (auto* system = dynamic_cast<const std::system_error*>(&error)) {
    const auto& category = system->code().category();
    if (category == std::generic_category() || category == std::system_category())
      return posixIdentity(error, system->code().value());
  }
  if (auto* system = dynamic_cast<const boost::system::system_error*>(&error)) {
    const auto& code = system->code();
    if (code.category() == boost::system::generic_category() || code.category() == boost::system::system_category())
      return posixIdentity(error, code.value());
  }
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
