#include "Quarn/session/records/QuarnIncomingRetainedCapacityBudget.hpp"

#include <algorithm>

namespace quarn {

QuarnIncomingRetainedCapacityBudget::QuarnIncomingRetainedCapacityBudget(
    std::int64_t maximumBytes, std::int64_t maximumPayloadCount,
    std::shared_ptr<QuarnIncomingRetainedCapacityBudget> parent)
    : maximumBytes_(std::max<std::int64_t>(maximumBytes, 1)),
      maximumPayloadCount_(std::max<std::int64_t>(maximumPayloadCount, 1)),
      parent_(std::move(parent)) {}

QuarnIncomingRetainedCapacityBudget::~QuarnIncomingRetainedCapacityBudget() {
  std::lock_guard guard(lock_);
  const auto bytes = retainedBytes_;
  const auto payloads = retainedPayloadCount_;
  retainedBytes_ = 0;
  retainedPayloadCount_ = 0;
  if (parent_ && (bytes > 0 || payloads > 0)) parent_->release(bytes, payloads);
  parent_.reset();
}

bool QuarnIncomingRetainedCapacityBudget::tryReserve(std::int64_t bytes, std::int64_t payloads) {
  if (bytes < 0 || payloads < 0 || (bytes == 0 && payloads == 0)) return false;
  std::lock_guard guard(lock_);
  // Room is compared as "maximum - retained < amount", which cannot overflow:
  // both counts stay within [0, INT64_MAX].
  if (maximumBytes_ - retainedBytes_ < bytes) return false;
  if (maximumPayloadCount_ - retainedPayloadCount_ < payloads) return false;
  if (parent_ && !parent_->tryReserve(bytes, payloads)) return false;
  retainedBytes_ += bytes;
  retainedPayloadCount_ += payloads;
  return true;
}

void QuarnIncomingRetainedCapacityBudget::release(std::int64_t bytes, std::int64_t payloads) {
  std::lock_guard guard(lock_);
  const auto releasedBytes = std::clamp<std::int64_t>(bytes, 0, retainedBytes_);
  const auto releasedPayloads = std::clamp<std::int64_t>(payloads, 0, retainedPayloadCount_);
  retainedBytes_ -= releasedBytes;
  retainedPayloadCount_ -= releasedPayloads;
  if (parent_ && (releasedBytes > 0 || releasedPayloads > 0)) parent_->release(releasedBytes, releasedPayloads);
}

bool QuarnIncomingRetainedCapacityBudget::setParent(std::shared_ptr<QuarnIncomingRetainedCapacityBudget> parent) {
  if (!parent || parent.get() == this) return false;
  std::lock_guard guard(lock_);
  if (parent_ || retainedBytes_ != 0 || retainedPayloadCount_ != 0) return false;
  parent_ = std::move(parent);
  return true;
}

void QuarnIncomingRetainedCapacityBudget::setMaximums(std::int64_t maximumBytes, std::int64_t maximumPayloadCount) {
  std::lock_guard guard(lock_);
  maximumBytes_ = std::max<std::int64_t>(maximumBytes, 1);
  maximumPayloadCount_ = std::max<std::int64_t>(maximumPayloadCount, 1);
}

std::int64_t QuarnIncomingRetainedCapacityBudget::maximumBytes() const {
  std::lock_guard guard(lock_);
  return maximumBytes_;
}

std::int64_t QuarnIncomingRetainedCapacityBudget::maximumPayloadCount() const {
  std::lock_guard guard(lock_);
  return maximumPayloadCount_;
}

std::int64_t QuarnIncomingRetainedCapacityBudget::retainedBytes() const {
  std::lock_guard guard(lock_);
  return retainedBytes_;
}

std::int64_t QuarnIncomingRetainedCapacityBudget::retainedPayloadCount() const {
  std::lock_guard guard(lock_);
  return retainedPayloadCount_;
}

std::shared_ptr<QuarnIncomingRetainedCapacityBudget> QuarnIncomingRetainedCapacityBudget::parent() const {
  std::lock_guard guard(lock_);
  return parent_;
}

}  // namespace quarn
