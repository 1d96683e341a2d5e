#include "TavrinKit/detail/KitSystemLog.hpp"

#include <mutex>

#include "platform/log/SystemLogger.hpp"

namespace tavrin::kit::detail {
namespace {

using diagnostics::TavrinDiagnosticsLogLevel;

platform::log::Level systemLevel(TavrinDiagnosticsLogLevel level) {
  switch (level) {
    case TavrinDiagnosticsLogLevel::info: return platform::log::Level::info;
    case TavrinDiagnosticsLogLevel::debug: return platform::log::Level::debug;
    case TavrinDiagnosticsLogLevel::error: return platform::log::Level::error;
    case TavrinDiagnosticsLogLevel::fault: return platform::log::Level::fault;
  }
  return platform::log::Level::info;
}

std::mutex captureMutex;
KitSystemLog::Capture& captureSlot() {
  static KitSystemLog::Capture slot;
  return slot;
}

}  // namespace

bool KitSystemLog::isEnabled(TavrinDiagnosticsLogLevel level) {
  return platform::log::SystemLogger(subsystem, "").isEnabled(systemLevel(level));
}

void KitSystemLog::write(diagnostics::TavrinLogCategory category, TavrinDiagnosticsLogLevel level,
                         const std::string& text) {
  Capture capture;
  {
    std::lock_guard guard(captureMutex);
    capture = captureSlot();
  }
  const std::string systemCategory(diagnostics::rawValue(category));
  if (capture) {
    capture(category, level, subsystem, systemCategory, text);
    return;
  }
  platform::log::SystemLogger(subsystem, systemCategory).write(systemLevel(level), text);
}

void KitSystemLog::setCapture(Capture capture) {
  std::lock_guard guard(captureMutex);
  captureSlot() = std::move(capture);
}

}  // namespace tavrin::kit::detail
