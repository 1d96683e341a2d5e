// The serial queue between a channel's handlers, which run on the event-loop
// thread, and the actor that owns the channel. Operations start in the order
// they were enqueued, each after the previous one has finished (its
// suspensions included), on the actor's executor, so the actor sees a
// channel's reads, inactivity and errors in the loop's order.
//
// Receive data is counted as it is queued: enqueue(operation, bytes, bound)
// refuses (and queues nothing) when the operations or bytes waiting would
// pass the bound, so a stalled actor cannot make the queue grow without
// limit. Control events use the plain enqueue().
//
//   auto queue = std::make_shared<QuarnEventLoopAsyncOperationQueue>(strand);
//   queue->enqueue([connection] { return connection->handleChannelInactive(); });
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "platform/concurrency/Runtime.hpp"
#include "platform/foundation/Bytes.hpp"

namespace quarn::eventloop {

class QuarnEventLoopAsyncOperationQueue : public std::enable_shared_from_this<QuarnEventLoopAsyncOperationQueue> {
 public:
  using Operation = std::function<boost::asio::awaitable<void>()>;
  /// What the queue does with each read handed to enqueueRead(), given once
  /// rather than with every read.
  using ReadOperation = std::function<boost::asio::awaitable<void>(platform::foundation::Bytes)>;

  /// The most operations and bytes that may wait (the running one included).
  struct Bound {
    std::size_t operations = 0;
    std::size_t bytes = 0;
  };

  /// What the queue does with a read that it can take without suspending:
  /// the read is done when it returns an empty operation; else the queue
  /// awaits the operation returned before the next entry.
  using InstantRead = std::function<Operation(platform::foundation::Bytes)>;

  /// Operations run on `executor` (the owning actor's strand); reads queued
  /// with enqueueRead() go to `onRead` there.
  explicit QuarnEventLoopAsyncOperationQueue(platform::concurrency::Executor executor, ReadOperation onRead = {});
  /// The same with reads taken by `onRead` in place: while the entries are
  /// such reads the queue runs them in one plain handler on `executor`, with
  /// no coroutine per read, and only an operation (or a read's rest) suspends.
  QuarnEventLoopAsyncOperationQueue(platform::concurrency::Executor executor, InstantRead onRead);

  /// Queues the operation and returns at once. Any thread. Errors it throws are dropped.
  void enqueue(Operation operation);
  /// Queues the operation with `bytes` of receive data counted until it has
  /// run; false, with nothing queued, when that would pass `bound`.
  [[nodiscard]] bool enqueue(Operation operation, std::size_t bytes, Bound bound);
  /// enqueue(operation, data.size(), bound) of the read operation with
  /// `data`, which the entry carries itself: nothing is allocated per read.
  [[nodiscard]] bool enqueueRead(platform::foundation::Bytes data, Bound bound);

  /// Operations queued or running.
  [[nodiscard]] std::size_t pendingOperations() const;
  /// Counted bytes queued or running.
  [[nodiscard]] std::size_t pendingBytes() const;

 private:
  struct Entry {
    /// Empty for a read, which goes to onRead_ with `data`.
    Operation operation;
    platform::foundation::Bytes data;
    std::size_t bytes = 0;
  };
  [[nodiscard]] bool admits(std::size_t bytes, Bound bound) const;
  void push(Entry entry);
  // Under lock_: the entries as a ring in storage that stays from one entry
  // to the next, so that queueing a read allocates nothing.
  void pushBackLocked(Entry entry);
  Entry popFrontLocked();
  /// Runs the entries, from `first` (with `firstBytes` counted) when given, until none is left.
  static boost::asio::awaitable<void> drain(std::shared_ptr<QuarnEventLoopAsyncOperationQueue> self,
                                            Operation first = {}, std::size_t firstBytes = 0);
  /// drain() of instant reads in a plain handler; hands over to drain() at the first entry that suspends.
  static void drainInstantly(const std::shared_ptr<QuarnEventLoopAsyncOperationQueue>& self);
  /// The entry to run next; none, with the queue idle again, when there is none.
  std::optional<Entry> nextEntry();
  /// An entry has run: it no longer counts.
  void settle(std::size_t bytes);

  platform::concurrency::Executor executor_;
  const ReadOperation onRead_;
  const InstantRead instantRead_;
  mutable std::mutex lock_;
  std::vector<Entry> ring_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  bool draining_ = false;
  // Changed under the lock; read without it, as a datagram's hand-off asks for it each time.
  std::atomic<std::size_t> pendingOperations_{0};
  std::size_t pendingBytes_ = 0;
};

}  // namespace quarn::eventloop
