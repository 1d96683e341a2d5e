#include "Quarn/foundation/QuarnOrderedAsyncSubmitter.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

#include "platform/concurrency/Clocks.hpp"

namespace quarn {

namespace {

template <typename Operations>
void callAll(const Operations& ops,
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
  std::deque<PendingOperation> waiting;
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
  // One scan; the queue is rebuilt only when something expired.
  if (std::none_of(pendingOperations_.begin(), pendingOperations_.end(),
                   [&](const PendingOperation& op) { return isExpired(op, now); }))
    return expired;
  std::deque<PendingOperation> kept;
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

std::optional<QuarnOrderedAsyncSubmitter::Operation> QuarnOrderedAsyncSubmitter::takeNextOperation() {
  std::vector<PendingOperation> expired;
  std::optional<Operation> next;
  {
    std::lock_guard guard(stateLock_);
    expired = removeExpiredOperations(uptime_());
    if (!pendingOperations_.empty()) {
      next = std::move(pendingOperations_.front().operation);
      pendingOperations_.erase(pendingOperations_.begin());
    } else {
      isProcessing_ = false;
    }
  }
  callAll(expired, &PendingOperation::onExpired);
  return next;
}

void QuarnOrderedAsyncSubmitter::runNextOperation() {
  if (auto next = takeNextOperation()) start(std::move(*next));
}

namespace {
// Where a started operation stands: still inside its call, completed inside it, or returned first.
enum SubmitProgress : int { running, completedInline, returned };
}  // namespace

QuarnOrderedAsyncSubmitter::Completion QuarnOrderedAsyncSubmitter::makeCompletion(
    std::shared_ptr<std::atomic<int>> progress) {
  std::weak_ptr<QuarnOrderedAsyncSubmitter> weak = weak_from_this();
  auto called = std::make_shared<std::atomic<bool>>(false);
  return [weak, called, progress] {
    if (called->exchange(true)) return;
    int expected = running;
    // Completed before the operation returned: start() takes the next one.
    if (progress->compare_exchange_strong(expected, completedInline)) return;
    if (auto self = weak.lock()) self->runNextOperation();
  };
}

void QuarnOrderedAsyncSubmitter::start(Operation operation) {
  // Operations that complete inline are run one after another in this loop
  // rather than each from inside the previous one's completion, so a long
  // run of them never deepens the stack.
  for (;;) {
    auto progress = std::make_shared<std::atomic<int>>(running);
    auto completion = makeCompletion(progress);
    if (operation) {
      operation(std::move(completion));
    } else {
      completion();
    }
    int expected = running;
    if (progress->compare_exchange_strong(expected, returned)) return;  // its completion starts the next
    auto self = weak_from_this().lock();
    if (!self) return;
    auto next = takeNextOperation();
    if (!next) return;
    operation = std::move(*next);
  }
}

void QuarnOrderedAsyncSubmitter::close() {
  std::deque<PendingOperation> dropped;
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
