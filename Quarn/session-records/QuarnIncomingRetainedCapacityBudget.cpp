#include "Quarn/session-records/QuarnIncomingRetainedCapacityBudget.hpp"

#include <algorithm>

namespace quarn {

QuarnIncomingRetainedCapacityBudget::QuarnIncomingRetainedCapacityBudget(
    std::int64_t maximumBytes, std::int64_t maximumPayloadCount,
    std::shared_ptr<QuarnIncomingRetainedCapacityBudget> parent)
    : maximumBytes_(std::max<std::int64_t>(maximumBytes, 1)),
      maximumPayloadCount_(std::max<std::int64_t>(maximumPayloadCount, 1)),
      parent_(std::move(parent)),
      parentPointer_(parent_.get()) {}

QuarnIncomingRetainedCapacityBudget::~QuarnIncomingRetainedCapacityBudget() {
  const auto bytes = retainedBytes_.exchange(0);
  const auto payloads = retainedPayloadCount_.exchange(0);
  if (parent_ && (bytes > 0 || payloads > 0)) parent_->release(bytes, payloads);
}

bool QuarnIncomingRetainedCapacityBudget::tryAdd(std::atomic<std::int64_t>& retained,
                                                 const std::atomic<std::int64_t>& maximum, std::int64_t amount) {
  if (amount == 0) return true;
  auto current = retained.load(std::memory_order_relaxed);
  do {
    // Room is compared as "maximum - retained < amount", which cannot
    // overflow: both counts stay within [0, INT64_MAX].
    if (maximum.load(std::memory_order_relaxed) - current < amount) return false;
  } while (
      !retained.compare_exchange_weak(current, current + amount, std::memory_order_acq_rel, std::memory_order_relaxed));
  return true;
}

std::int64_t QuarnIncomingRetainedCapacityBudget::subtractClamped(std::atomic<std::int64_t>& retained,
                                                                  std::int64_t amount) {
  auto current = retained.load(std::memory_order_relaxed);
  std::int64_t taken = 0;
  do {
    taken = std::clamp<std::int64_t>(amount, 0, current);
    if (taken == 0) return 0;
  } while (
      !retained.compare_exchange_weak(current, current - taken, std::memory_order_acq_rel, std::memory_order_relaxed));
  return taken;
}

bool QuarnIncomingRetainedCapacityBudget::tryReserve(std::int64_t bytes, std::int64_t payloads) {
  if (bytes < 0 || payloads < 0 || (bytes == 0 && payloads == 0)) return false;
  if (!tryAdd(retainedBytes_, maximumBytes_, bytes)) return false;
  if (!tryAdd(retainedPayloadCount_, maximumPayloadCount_, payloads)) {
    subtractClamped(retainedBytes_, bytes);
    return false;
  }
  auto* parent = parentPointer_.load(std::memory_order_acquire);
  if (parent && !parent->tryReserve(bytes, payloads)) {
    subtractClamped(retainedBytes_, bytes);
    subtractClamped(retainedPayloadCount_, payloads);
    return false;
  }
  return true;
}

void QuarnIncomingRetainedCapacityBudget::release(std::int64_t bytes, std::int64_t payloads) {
  const auto releasedBytes = subtractClamped(retainedBytes_, bytes);
  const auto releasedPayloads = subtractClamped(retainedPayloadCount_, payloads);
  auto* parent = parentPointer_.load(std::memory_order_acquire);
  if (parent && (releasedBytes > 0 || releasedPayloads > 0)) parent->release(releasedBytes, releasedPayloads);
}

bool QuarnIncomingRetainedCapacityBudget::setParent(std::shared_ptr<QuarnIncomingRetainedCapacityBudget> parent) {
  if (!parent || parent.get() == this) return false;
  std::lock_guard guard(parentLock_);
  if (parent_ || retainedBytes_.load() != 0 || retainedPayloadCount_.load() != 0) return false;
  parent_ = std::move(parent);
  parentPointer_.store(parent_.get(), std::memory_order_release);
  return true;
}

void QuarnIncomingRetainedCapacityBudget::setMaximums(std::int64_t maximumBytes, std::int64_t maximumPayloadCount) {
  maximumBytes_.store(std::max<std::int64_t>(maximumBytes, 1));
  maximumPayloadCount_.store(std::max<std::int64_t>(maximumPayloadCount, 1));
}

std::int64_t QuarnIncomingRetainedCapacityBudget::maximumBytes() const { return maximumBytes_.load(); }

std::int64_t QuarnIncomingRetainedCapacityBudget::maximumPayloadCount() const { return maximumPayloadCount_.load(); }

std::int64_t QuarnIncomingRetainedCapacityBudget::retainedBytes() const { return retainedBytes_.load(); }

std::int64_t QuarnIncomingRetainedCapacityBudget::retainedPayloadCount() const { return retainedPayloadCount_.load(); }

std::shared_ptr<QuarnIncomingRetainedCapacityBudget> QuarnIncomingRetainedCapacityBudget::parent() const {
  std::lock_guard guard(parentLock_);
  return parent_;
}

}  // namespace quarn
