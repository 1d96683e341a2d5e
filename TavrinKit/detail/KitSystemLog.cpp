#include "TavrinKit/detail/KitSystemLog.hpp"

#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace tavrin::kit::detail {
namespace {

using diagnostics::TavrinDiagnosticsLogLevel;

int priority(TavrinDiagnosticsLogLevel level) {
  switch (level) {
    case TavrinDiagnosticsLogLevel::info: return LOG_INFO;
    case TavrinDiagnosticsLogLevel::debug: return LOG_DEBUG;
    case TavrinDiagnosticsLogLevel::error: return LOG_ERR;
    case TavrinDiagnosticsLogLevel::fault: return LOG_CRIT;
  }
  return LOG_INFO;
}

std::mutex captureMutex;
KitSystemLog::Capture& captureSlot() {
  static KitSystemLog::Capture slot;
  return slot;
}

}  // namespace

bool KitSystemLog::isEnabled(TavrinDiagnosticsLogLevel level) {
  return (::setlogmask(0) & LOG_MASK(priority(level))) != 0;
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
  if (!isEnabled(level)) return;
  ::syslog(priority(level), "[%s:%s] %s", subsystem, systemCategory.c_str(), text.c_str());
  static const bool terminal = ::isatty(STDERR_FILENO) == 1;
  if (terminal) std::fprintf(stderr, "[%s:%s] %s\n", subsystem, systemCategory.c_str(), text.c_str());
}

void KitSystemLog::setCapture(Capture capture) {
  std::lock_guard guard(captureMutex);
  captureSlot() = std::move(capture);
}

}  // namespace tavrin::kit::detail
