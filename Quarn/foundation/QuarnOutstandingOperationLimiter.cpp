#include "Quarn/foundation/QuarnOutstandingOperationLimiter.hpp"

#include <algorithm>

namespace quarn {

QuarnOutstandingOperationLimiter::QuarnOutstandingOperationLimiter(std::int64_t maximumConcurrentOperations)
    : maximumConcurrentOperations_(std::max<std::int64_t>(1, maximumConcurrentOperations)) {}

std::int64_t QuarnOutstandingOperationLimiter::activeCount() const {
  std::lock_guard guard(lock_);
  return activeOperationCount_;
}

std::int64_t QuarnOutstandingOperationLimiter::maximumConcurrentOperations() const {
  std::lock_guard guard(lock_);
  return maximumConcurrentOperations_;
}

void QuarnOutstandingOperationLimiter::updateLimit(std::int64_t maximumConcurrentOperations) {
  std::lock_guard guard(lock_);
  maximumConcurrentOperations_ = std::max<std::int64_t>(1, maximumConcurrentOperations);
}

void QuarnOutstandingOperationLimiter::admit() {
  std::lock_guard guard(lock_);
  if (activeOperationCount_ >= maximumConcurrentOperations_) throw QuarnError::protocolError(admissionLimitMessage);
  ++activeOperationCount_;
}

void QuarnOutstandingOperationLimiter::release() {
  std::lock_guard guard(lock_);
  activeOperationCount_ = std::max<std::int64_t>(0, activeOperationCount_ - 1);
}

}  // namespace quarn
