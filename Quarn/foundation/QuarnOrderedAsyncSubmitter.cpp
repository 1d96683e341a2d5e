#include "Quarn/foundation/QuarnOrderedAsyncSubmitter.hpp"

#include <atomic>
#include <utility>

#include "platform/concurrency/Clocks.hpp"

namespace quarn {

namespace {

void callAll(const std::vector<QuarnOrderedAsyncSubmitter::PendingOperation>& ops,
             std::function<void()> QuarnOrderedAsyncSubmitter::PendingOperation::*callback) {
  for (const auto& op : ops) {
    if (op.*callback) (op.*callback)();
  }
}

}  // namespace

std::shared_ptr<QuarnOrderedAsyncSubmitter> QuarnOrderedAsyncSubmitter::create(UptimeSource uptime) {
  return std::shared_ptr<QuarnOrderedAsyncSubmitter>(new QuarnOrderedAsyncSubmitter(std::move(uptime)));
}

QuarnOrderedAsyncSubmitter::QuarnOrderedAsyncSubmitter(UptimeSource uptime)
    : uptime_(uptime ? std::move(uptime) : UptimeSource([] { return platform::concurrency::UptimeClock::seconds(); })) {}

QuarnOrderedAsyncSubmitter::~QuarnOrderedAsyncSubmitter() {
  std::vector<PendingOperation> waiting;
  {
    std::lock_guard guard(stateLock_);
    waiting.swap(pendingOperations_);
  }
  // Their callers would otherwise never hear back.
  callAll(waiting, &PendingOperation::onDropped);
}

bool QuarnOrderedAsyncSubmitter::isExpired(const PendingOperation& op, double now) const {
  return op.dropsWhenExpired && op.deadlineUptime && now >= *op.deadlineUptime;
}

std::vector<QuarnOrderedAsyncSubmitter::PendingOperation> QuarnOrderedAsyncSubmitter::removeExpiredOperations(
    double now) {
  std::vector<PendingOperation> expired;
  std::vector<PendingOperation> kept;
  kept.reserve(pendingOperations_.size());
  for (auto& op : pendingOperations_) {
    if (isExpired(op, now)) {
      expired.push_back(std::move(op));
    } else {
      kept.push_back(std::move(op));
    }
  }
  pendingOperations_ = std::move(kept);
  return expired;
}

std::optional<std::size_t> QuarnOrderedAsyncSubmitter::queueFullVictimIndex(bool newOperationDroppable,
                                                                            std::int64_t priority) const {
  std::optional<std::size_t> lowest;
  for (std::size_t i = 0; i < pendingOperations_.size(); ++i) {
    const auto& op = pendingOperations_[i];
    if (!op.dropsWhenQueueFull) continue;
    if (!lowest || op.queueFullDropPriority < pendingOperations_[*lowest].queueFullDropPriority) lowest = i;
  }
  if (!lowest) return std::nullopt;
  if (priority >= pendingOperations_[*lowest].queueFullDropPriority) return lowest;
  if (newOperationDroppable) return std::nullopt;
  return lowest;
}

void QuarnOrderedAsyncSubmitter::enqueue(Operation operation, Options options) {
  PendingOperation incoming{std::move(operation),          options.deadlineUptime,
                            options.dropsWhenExpired,      options.dropsWhenQueueFull,
                            options.queueFullDropPriority, std::move(options.onExpired),
                            std::move(options.onQueueLimit), std::move(options.onDropped)};
  std::vector<PendingOperation> expired;
  std::optional<PendingOperation> victim;
  std::optional<Operation> toStart;
  {
    std::unique_lock guard(stateLock_);
    double now = uptime_();
    expired = removeExpiredOperations(now);

    if (isExpired(incoming, now)) {
      guard.unlock();
      callAll(expired, &PendingOperation::onExpired);
      if (incoming.onExpired) incoming.onExpired();
      return;
    }
    if (isClosed_) {
      guard.unlock();
      callAll(expired, &PendingOperation::onExpired);
      if (incoming.onDropped) incoming.onDropped();
      return;
    }
    if (auto limit = options.maxPendingOperations) {
      auto waiting = static_cast<std::int64_t>(pendingOperations_.size());
      bool full = waiting >= *limit && (*limit > 0 || isProcessing_);
      if (full) {
        if (auto index = queueFullVictimIndex(incoming.dropsWhenQueueFull, incoming.queueFullDropPriority)) {
          victim = std::move(pendingOperations_[*index]);
          pendingOperations_.erase(pendingOperations_.begin() + static_cast<std::ptrdiff_t>(*index));
        } else if (incoming.dropsWhenQueueFull) {
          guard.unlock();
          callAll(expired, &PendingOperation::onExpired);
          if (incoming.onQueueLimit) incoming.onQueueLimit();
          return;
        }
      }
    }
    pendingOperations_.push_back(std::move(incoming));
    if (!isProcessing_) {
      isProcessing_ = true;
      toStart = std::move(pendingOperations_.front().operation);
      pendingOperations_.erase(pendingOperations_.begin());
    }
  }
  callAll(expired, &PendingOperation::onExpired);
  if (victim && victim->onQueueLimit) victim->onQueueLimit();
  if (toStart) start(std::move(*toStart));
}

void QuarnOrderedAsyncSubmitter::runNextOperation() {
  std::vector<PendingOperation> expired;
  std::optional<Operation> toStart;
  {
    std::lock_guard guard(stateLock_);
    expired = removeExpiredOperations(uptime_());
    if (!pendingOperations_.empty()) {
      toStart = std::move(pendingOperations_.front().operation);
      pendingOperations_.erase(pendingOperations_.begin());
    } else {
      isProcessing_ = false;
    }
  }
  callAll(expired, &PendingOperation::onExpired);
  if (toStart) start(std::move(*toStart));
}

QuarnOrderedAsyncSubmitter::Completion QuarnOrderedAsyncSubmitter::makeCompletion() {
  std::weak_ptr<QuarnOrderedAsyncSubmitter> weak = weak_from_this();
  auto called = std::make_shared<std::atomic<bool>>(false);
  return [weak, called] {
    if (called->exchange(true)) return;
    if (auto self = weak.lock()) self->runNextOperation();
  };
}

void QuarnOrderedAsyncSubmitter::start(Operation operation) {
  auto completion = makeCompletion();
  if (operation) {
    operation(std::move(completion));
  } else {
    completion();
  }
}

void QuarnOrderedAsyncSubmitter::close() {
  std::vector<PendingOperation> dropped;
  {
    std::lock_guard guard(stateLock_);
    if (isClosed_) return;
    isClosed_ = true;
    dropped.swap(pendingOperations_);
  }
  callAll(dropped, &PendingOperation::onDropped);
}

std::size_t QuarnOrderedAsyncSubmitter::pendingCount() const {
  std::lock_guard guard(stateLock_);
  return pendingOperations_.size();
}

bool QuarnOrderedAsyncSubmitter::isProcessing() const {
  std::lock_guard guard(stateLock_);
  return isProcessing_;
}

bool QuarnOrderedAsyncSubmitter::isClosed() const {
  std::lock_guard guard(stateLock_);
  return isClosed_;
}

}  // namespace quarn
