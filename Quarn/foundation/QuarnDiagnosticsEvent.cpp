#include "Quarn/foundation/QuarnDiagnosticsEvent.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <system_error>
#include <typeinfo>

#include <boost/system/system_error.hpp>

#include "platform/foundation/Error.hpp"
#include "platform/foundation/PosixErrorCode.hpp"

namespace quarn {

const char* rawValue(QuarnDiagnosticsErrorSeverity severity) {
  return severity == QuarnDiagnosticsErrorSeverity::fault ? "fault" : "error";
}

std::optional<QuarnDiagnosticsErrorSeverity> errorSeverityFromRawValue(std::string_view text) {
  if (text == "error") return QuarnDiagnosticsErrorSeverity::error;
  if (text == "fault") return QuarnDiagnosticsErrorSeverity::fault;
  return std::nullopt;
}

const char* rawValue(QuarnDiagnosticsErrorSource source) {
  switch (source) {
    case QuarnDiagnosticsErrorSource::logger:
      return "logger";
    case QuarnDiagnosticsErrorSource::report:
      return "report";
    case QuarnDiagnosticsErrorSource::run:
      return "run";
  }
  return "report";
}

std::optional<QuarnDiagnosticsErrorSource> errorSourceFromRawValue(std::string_view text) {
  for (auto s : {QuarnDiagnosticsErrorSource::logger, QuarnDiagnosticsErrorSource::report,
                 QuarnDiagnosticsErrorSource::run}) {
    if (text == rawValue(s)) return s;
  }
  return std::nullopt;
}

namespace {

std::string demangledName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

QuarnDiagnosticsErrorMetadata posixMetadata(const std::string& typeName, int linuxErrno) {
  auto code = platform::foundation::posixErrorCodeFromErrno(linuxErrno);
  return {typeName, platform::foundation::PosixError::kDomain,
          code ? static_cast<std::int64_t>(*code) : static_cast<std::int64_t>(linuxErrno)};
}

}  // namespace

QuarnDiagnosticsErrorMetadata QuarnDiagnosticsErrorMetadata::from(const std::exception& error) {
  if (auto* ours = dynamic_cast<const platform::foundation::Error*>(&error)) {
    return {ours->typeName(), ours->domain(), ours->code()};
  }
  auto typeName = demangledName(typeid(error));
  if (auto* system = dynamic_cast<const std::system_error*>(&error)) {
    const auto& category = system->code().category();
    if (category == std::generic_category() || category == std::system_category()) {
      return posixMetadata(typeName, system->code().value());
    }
    return {typeName, category.name(), system->code().value()};
  }
  if (auto* boostError = dynamic_cast<const boost::system::system_error*>(&error)) {
    const auto& code = boostError->code();
    if (code.category() == boost::system::generic_category() || code.category() == boost::system::system_category()) {
      return posixMetadata(typeName, code.value());
    }
    return {typeName, code.category().name(), code.value()};
  }
  return {typeName, typeName, 1};
}

QuarnDiagnosticsErrorMetadata QuarnDiagnosticsErrorMetadata::from(const std::exception_ptr& error) {
  if (!error) return {"std::exception", "std::exception", 1};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return from(e);
  } catch (...) {
    return {"unknown", "unknown", 1};
  }
}

}  // namespace quarn
