// A byte and payload budget for incoming data that has been received but
// not yet read. Budgets form a tree that follows the ownership of the data
// (node, then session, then stream or delivery lane): a reservation succeeds
// only when it fits at every level up to the root, and a release is charged
// back the same way.
//
//   auto node = std::make_shared<QuarnIncomingRetainedCapacityBudget>(512 << 20, 8192);
//   auto session = std::make_shared<QuarnIncomingRetainedCapacityBudget>(256 << 20, 4096, node);
//   if (session->tryReserve(payload.size(), 1)) { ...; session->release(payload.size(), 1); }
//
// Every operation is safe from any thread and takes no lock: the counts are
// atomic, so a producer and a reader that reserve and release at once never
// wait for each other (a caller may hold its own lock while it calls a
// budget). A reservation is made from the budget towards the root and
// undone where an ancestor refuses it; until it is undone, a concurrent
// reservation may find that level fuller than it ends up. Callers build
// the tree top-down: it must not hold a cycle.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace quarn {

class QuarnIncomingRetainedCapacityBudget {
 public:
  /// Limits below 1 are raised to 1; nothing is retained at first.
  QuarnIncomingRetainedCapacityBudget(std::int64_t maximumBytes, std::int64_t maximumPayloadCount,
                                      std::shared_ptr<QuarnIncomingRetainedCapacityBudget> parent = nullptr);
  /// Returns whatever is still retained to the parent.
  ~QuarnIncomingRetainedCapacityBudget();

  QuarnIncomingRetainedCapacityBudget(const QuarnIncomingRetainedCapacityBudget&) = delete;
  QuarnIncomingRetainedCapacityBudget& operator=(const QuarnIncomingRetainedCapacityBudget&) = delete;

  /// Charges both amounts here and at every ancestor, all or nothing. A
  /// negative amount, or zero of both, is refused. No allocation.
  [[nodiscard]] bool tryReserve(std::int64_t bytes, std::int64_t payloads);
  /// Returns amounts reserved earlier, each clamped to what is retained here;
  /// the parent is released by the clamped amounts. Never fails.
  void release(std::int64_t bytes, std::int64_t payloads);
  /// Attaches a parent after creation: only when the candidate is not this
  /// budget, no parent is attached yet and nothing is retained. A
  /// reservation made at the very moment of the attach may stay charged to
  /// this budget alone.
  [[nodiscard]] bool setParent(std::shared_ptr<QuarnIncomingRetainedCapacityBudget> parent);
  /// Replaces both maximums (each raised to at least 1). What is already
  /// retained stays retained, even above a lowered maximum; new reservations
  /// then fail until releases make room.
  void setMaximums(std::int64_t maximumBytes, std::int64_t maximumPayloadCount);

  [[nodiscard]] std::int64_t maximumBytes() const;
  [[nodiscard]] std::int64_t maximumPayloadCount() const;
  [[nodiscard]] std::int64_t retainedBytes() const;
  [[nodiscard]] std::int64_t retainedPayloadCount() const;
  [[nodiscard]] std::shared_ptr<QuarnIncomingRetainedCapacityBudget> parent() const;

 private:
  /// Adds `amount` to `retained` unless that passes `maximum`.
  static bool tryAdd(std::atomic<std::int64_t>& retained, const std::atomic<std::int64_t>& maximum,
                     std::int64_t amount);
  /// Subtracts up to `amount`, never below 0; returns what was subtracted.
  static std::int64_t subtractClamped(std::atomic<std::int64_t>& retained, std::int64_t amount);

  std::atomic<std::int64_t> maximumBytes_;
  std::atomic<std::int64_t> maximumPayloadCount_;
  std::atomic<std::int64_t> retainedBytes_{0};
  std::atomic<std::int64_t> retainedPayloadCount_{0};
  // The parent is attached once (the constructor or setParent) and kept
  // until destruction; reservations read it through the plain pointer.
  mutable std::mutex parentLock_;
  std::shared_ptr<QuarnIncomingRetainedCapacityBudget> parent_;
  std::atomic<QuarnIncomingRetainedCapacityBudget*> parentPointer_{nullptr};
};

}  // namespace quarn
