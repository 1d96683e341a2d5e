#include "TavrinKit/detail/DiagnosticsRecorderBridge.hpp"

#include <mutex>

#include "tavrin-connectivity/TavrinDiagnosticsRecorder.hpp"

namespace tavrin::kit::detail {
namespace {

std::mutex observerMutex;
std::shared_ptr<DiagnosticsRecorderObserver>& observerSlot() {
  static std::shared_ptr<DiagnosticsRecorderObserver> slot;
  return slot;
}

std::shared_ptr<DiagnosticsRecorderObserver> currentObserver() {
  std::lock_guard guard(observerMutex);
  return observerSlot();
}

}  // namespace

void recordLog(const RecordedLog& log) {
  connectivity::TavrinDiagnosticsRecorder::recordLog(log.date, log.category, log.level, log.message, log.fileID,
                                                     log.line, log.function);
  if (auto observer = currentObserver()) observer->recordLog(log);
}

void recordLoggerError(const RecordedLoggerError& error) {
  connectivity::TavrinDiagnosticsRecorder::recordLoggerError(error.date, error.category, error.severity, error.message,
                                                             error.fileID, error.line, error.function, error.metadata);
  if (auto observer = currentObserver()) observer->recordLoggerError(error);
}

void setDiagnosticsRecorderObserver(std::shared_ptr<DiagnosticsRecorderObserver> observer) {
  std::lock_guard guard(observerMutex);
  observerSlot() = std::move(observer);
}

}  // namespace tavrin::kit::detail
