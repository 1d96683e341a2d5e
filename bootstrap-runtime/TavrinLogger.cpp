#include "bootstrap-runtime/TavrinLogger.hpp"

#include <map>

#include "bootstrap-runtime/TavrinBootstrapDaemonTelemetry.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/log/SystemLogger.hpp"

namespace tavrin::bootstrap_runtime {

namespace pf = platform::foundation;

namespace {

const platform::log::SystemLogger& systemLogger(TavrinLogCategory category) {
  static const platform::log::SystemLogger host(TavrinLogger::subsystem, std::string(rawValue(TavrinLogCategory::host)));
  static const platform::log::SystemLogger handoff(TavrinLogger::subsystem,
                                                   std::string(rawValue(TavrinLogCategory::bootstrapHandoff)));
  return category == TavrinLogCategory::host ? host : handoff;
}

void emit(TavrinLogCategory category, bool isError, std::string text, std::map<std::string, std::string> metadata) {
  TavrinLogger::systemLogOnly(category, isError, text);
  metadata["category"] = std::string(rawValue(category));
  metadata["level"] = isError ? "error" : "info";
  TavrinBootstrapDaemonTelemetry::recordDiagnostic(isError ? TavrinLogger::errorEventName : TavrinLogger::logEventName,
                                                   std::move(text), std::move(metadata));
}

}  // namespace

void TavrinLogger::systemLogOnly(TavrinLogCategory category, bool isError, std::string_view text) {
  try {
    systemLogger(category).write(isError ? platform::log::Level::error : platform::log::Level::info, text);
  } catch (...) {
    // Logging never fails its caller.
  }
}

void TavrinLogger::log(TavrinLogCategory category, std::string_view message) {
  emit(category, false, std::string(message), {});
}

void TavrinLogger::host(std::string_view message) { log(TavrinLogCategory::host, message); }

void TavrinLogger::bootstrapHandoff(std::string_view message) { log(TavrinLogCategory::bootstrapHandoff, message); }

void TavrinLogger::error(TavrinLogCategory category, std::string_view message) {
  emit(category, true, std::string(message), {});
}

void TavrinLogger::error(TavrinLogCategory category, const std::exception& error, std::string_view message) {
  auto identity = pf::identify(error);
  emit(category, true, std::string(message) + identity.description, {{"errorType", identity.typeName}});
}

void TavrinLogger::error(TavrinLogCategory category, const std::exception_ptr& error, std::string_view message) {
  auto identity = pf::identify(error);
  emit(category, true, std::string(message) + identity.description, {{"errorType", identity.typeName}});
}

}  // namespace tavrin::bootstrap_runtime
