// Runs completion-style operations strictly one after another, in enqueue
// order, from synchronous code and without a task of its own. Each operation
// may carry a deadline (system uptime seconds) after which it is dropped
// before it starts, and a queue limit with a drop policy. Every operation
// that does not run gets exactly one callback saying why: onExpired,
// onQueueLimit, or onDropped (closed, or the submitter went away).
//
//   auto submitter = QuarnOrderedAsyncSubmitter::create();
//   submitter->enqueue([](auto done) { send(packet, done); },
//                      {.deadlineUptime = now + 0.05, .dropsWhenExpired = true,
//                       .maxPendingOperations = 8, .dropsWhenQueueFull = true,
//                       .onExpired = [] { ++late; }, .onDropped = [] { ++dropped; }});
//
// Operations and callbacks are always called without the lock held, so they
// may enqueue or close again. An operation starts on the thread that
// enqueued it (when idle) or on the thread that called the previous one's
// completion. Each operation must call its completion once; a second call is
// ignored. An operation that calls its completion before it returns does not
// start the next one from inside that call: the submitter runs it after the
// operation returns, so any number of inline completions use constant stack.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quarn {

class QuarnOrderedAsyncSubmitter : public std::enable_shared_from_this<QuarnOrderedAsyncSubmitter> {
 public:
  using Completion = std::function<void()>;
  using Operation = std::function<void(Completion)>;
  using UptimeSource = std::function<double()>;

  struct Options {
    std::optional<double> deadlineUptime;
    bool dropsWhenExpired = false;
    /// The waiting-operation limit this enqueue measures against; none means no limit.
    std::optional<std::int64_t> maxPendingOperations;
    bool dropsWhenQueueFull = false;
    std::int64_t queueFullDropPriority = std::numeric_limits<std::int64_t>::max();
    std::function<void()> onExpired;
    std::function<void()> onQueueLimit;
    std::function<void()> onDropped;
  };

  struct PendingOperation {
    Operation operation;
    std::optional<double> deadlineUptime;
    bool dropsWhenExpired = false;
    bool dropsWhenQueueFull = false;
    std::int64_t queueFullDropPriority = std::numeric_limits<std::int64_t>::max();
    std::function<void()> onExpired;
    std::function<void()> onQueueLimit;
    std::function<void()> onDropped;
  };

  /// An open, idle, empty submitter; `uptime` reads the clock (system uptime by default).
  [[nodiscard]] static std::shared_ptr<QuarnOrderedAsyncSubmitter> create(UptimeSource uptime = {});

  /// Operations still waiting when the submitter goes away are reported through onDropped.
  ~QuarnOrderedAsyncSubmitter();
  QuarnOrderedAsyncSubmitter(const QuarnOrderedAsyncSubmitter&) = delete;
  QuarnOrderedAsyncSubmitter& operator=(const QuarnOrderedAsyncSubmitter&) = delete;

  void enqueue(Operation operation, Options options);
  /// Stops the submitter for good and reports every waiting operation as dropped, in queue order.
  void close();

  [[nodiscard]] std::size_t pendingCount() const;
  [[nodiscard]] bool isProcessing() const;
  [[nodiscard]] bool isClosed() const;

 private:
  explicit QuarnOrderedAsyncSubmitter(UptimeSource uptime);

  bool isExpired(const PendingOperation& op, double now) const;
  std::vector<PendingOperation> removeExpiredOperations(double now);
  std::optional<std::size_t> queueFullVictimIndex(bool newOperationDroppable, std::int64_t priority) const;
  std::optional<Operation> takeNextOperation();
  void runNextOperation();
  void start(Operation operation);
  Completion makeCompletion(std::shared_ptr<std::atomic<int>> progress);

  UptimeSource uptime_;
  mutable std::mutex stateLock_;
  std::deque<PendingOperation> pendingOperations_;
  bool isProcessing_ = false;
  bool isClosed_ = false;
};

}  // namespace quarn
