#include "Quarn/transport/QuarnPreauthenticationAdmissionController.hpp"

#include <algorithm>

namespace quarn {

QuarnPreauthenticationAdmissionController::QuarnPreauthenticationAdmissionController(
    std::int64_t maxConcurrentConnections)
    : maxConcurrentConnections_(std::max<std::int64_t>(maxConcurrentConnections, 1)) {}

bool QuarnPreauthenticationAdmissionController::acquire() {
  std::lock_guard guard(lock_);
  if (activeConnectionCount_ >= maxConcurrentConnections_) return false;
  ++activeConnectionCount_;
  return true;
}

void QuarnPreauthenticationAdmissionController::release() {
  std::lock_guard guard(lock_);
  activeConnectionCount_ = std::max<std::int64_t>(activeConnectionCount_ - 1, 0);
}

std::int64_t QuarnPreauthenticationAdmissionController::activeCount() const {
  std::lock_guard guard(lock_);
  return activeConnectionCount_;
}

std::int64_t QuarnPreauthenticationAdmissionController::maxConcurrentConnections() const {
  std::lock_guard guard(lock_);
  return maxConcurrentConnections_;
}

void QuarnPreauthenticationAdmissionController::updateLimit(std::int64_t maxConcurrentConnections) {
  std::lock_guard guard(lock_);
  maxConcurrentConnections_ = std::max<std::int64_t>(maxConcurrentConnections, 1);
}

}  // namespace quarn
