#include "TavrinKit/detail/DiagnosticsRecorderBridge.hpp"

#include <mutex>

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
  if (auto observer = currentObserver()) observer->recordLog(log);
}

void recordLoggerError(const RecordedLoggerError& error) {
  if (auto observer = currentObserver()) observer->recordLoggerError(error);
}

void setDiagnosticsRecorderObserver(std::shared_ptr<DiagnosticsRecorderObserver> observer) {
  std::lock_guard guard(observerMutex);
  observerSlot() = std::move(observer);
}

}  // namespace tavrin::kit::detail
