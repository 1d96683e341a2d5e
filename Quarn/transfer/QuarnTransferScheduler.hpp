// Decides when each outgoing transfer of one engine may send its next chunk
// and how large it may be. Transfers share a per-transfer and a global window
// of bytes granted and not yet released, and take turns in a credit-weighted
// round robin: a transfer with at most the small-object threshold left takes
// two grants per turn, a larger one takes one, then it moves behind the
// others; when every waiting transfer has spent its credits, all are refilled.
//
//   auto scheduler = QuarnTransferScheduler::make(configuration);   // clamps its copy
//   scheduler->registerTransfer(id, length - resumeOffset);
//   auto grant = co_await scheduler->acquireChunkGrant(id, remaining);   // empty: cancelled or finished
//   ... read and send at most grant.bytes() ...
//   grant.release(remaining - sent);             // or given back when it goes out of scope
//   auto next = scheduler->tryAcquireChunkGrant(id, remaining);        // empty: none free at once
//   scheduler->finishTransfer(id);
//
// acquireChunk(), tryAcquireChunk() and releaseChunk() are the same
// operations on plain byte counts.
//
// A grant is between 1 and chunkSize and never takes a transfer past the
// per-transfer window nor the engine past the global one. Only
// acquireChunk() suspends, and only when no grant is free; the other
// operations run at once under a lock of the scheduler's own (each one, pump
// included, is atomic), so the sending loop pays no hop per chunk. Waiters
// are resumed through their own executors, never inline, and never under
// the lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/container/small_vector.hpp>

#include "Quarn/transfer/QuarnTransferConfiguration.hpp"
#include "platform/concurrency/OneShot.hpp"
#include "platform/foundation/Uuid.hpp"

namespace quarn {

class QuarnTransferScheduler : public std::enable_shared_from_this<QuarnTransferScheduler> {
 public:
  using UUID = platform::foundation::UUID;

  /// Bytes granted to one transfer. What is still held when the grant goes
  /// out of scope is given back with the bytes still to send that the grant
  /// was asked with, so a path that ends early cannot keep a window.
  class ChunkGrant {
   public:
    ChunkGrant() = default;
    ChunkGrant(ChunkGrant&& other) noexcept;
    ChunkGrant& operator=(ChunkGrant&& other) noexcept;
    ChunkGrant(const ChunkGrant&) = delete;
    ChunkGrant& operator=(const ChunkGrant&) = delete;
    ~ChunkGrant();

    /// The bytes held: between 1 and chunkSize, or 0 for an empty grant.
    [[nodiscard]] std::int64_t bytes() const noexcept { return bytes_; }
    [[nodiscard]] explicit operator bool() const noexcept { return bytes_ > 0; }
    /// Gives back all but `kept` bytes now (the part a read did not fill).
    void shrink(std::int64_t kept);
    /// Gives back every byte held and records the bytes still to send.
    void release(std::uint64_t remainingBytes);

   private:
    friend class QuarnTransferScheduler;
    ChunkGrant(std::shared_ptr<QuarnTransferScheduler> scheduler, const UUID& id, std::int64_t bytes,
               std::uint64_t remainingBytes);

    std::shared_ptr<QuarnTransferScheduler> scheduler_;
    UUID id_;
    std::int64_t bytes_ = 0;
    std::uint64_t remainingBytes_ = 0;
  };

  /// A scheduler over a clamped copy of the configuration.
  [[nodiscard]] static std::shared_ptr<QuarnTransferScheduler> make(const QuarnTransferConfiguration& configuration);

  /// The clamped copy the scheduler works with.
  [[nodiscard]] const QuarnTransferConfiguration& configuration() const noexcept { return configuration_; }

  /// Enters the transfer with the bytes it still has to send, or updates
  /// them (credits, in-flight bytes and its place in the order stay).
  void registerTransfer(const UUID& id, std::uint64_t remainingBytes);
  /// Registers as above, then waits for a grant: at least 1 byte, or 0 when
  /// the calling task is cancelled or the transfer is finished meanwhile. A
  /// grant made before a cancellation arrives stands and must be released.
  [[nodiscard]] boost::asio::awaitable<std::int64_t> acquireChunk(UUID id, std::uint64_t remainingBytes);
  /// Registers as above and grants at once what acquireChunk() would grant
  /// without waiting, in the same turn order; 0, with nothing queued, when
  /// it would wait. A sending loop reads its next chunk this way while it
  /// sends the current one, and never holds a grant while it waits for one.
  [[nodiscard]] std::int64_t tryAcquireChunk(const UUID& id, std::uint64_t remainingBytes);
  /// Gives granted bytes back (never below 0 in flight) and records the bytes
  /// still to send; nothing for an unknown transfer.
  void releaseChunk(const UUID& id, std::int64_t bytes, std::uint64_t remainingBytes);
  /// Forgets the transfer, gives its in-flight bytes back and ends its
  /// waiting acquires with 0; for an unknown one it only ends its waiters.
  void finishTransfer(const UUID& id);

  /// acquireChunk() and tryAcquireChunk() as grants that give themselves back.
  [[nodiscard]] boost::asio::awaitable<ChunkGrant> acquireChunkGrant(UUID id, std::uint64_t remainingBytes);
  [[nodiscard]] ChunkGrant tryAcquireChunkGrant(const UUID& id, std::uint64_t remainingBytes);

  /// Observers for tests and diagnostics.
  [[nodiscard]] std::int64_t totalInFlightBytes() const;
  [[nodiscard]] std::int64_t inFlightBytes(const UUID& id) const;
  [[nodiscard]] std::size_t waiterCount() const;

  explicit QuarnTransferScheduler(const QuarnTransferConfiguration& configuration);

 private:
  struct TransferState {
    std::uint64_t remainingBytes = 0;
    std::int64_t inFlightBytes = 0;
    std::int64_t credits = 0;
  };
  /// A queued acquire; one without a continuation is a try that is served
  /// or taken out again under the same lock.
  struct Waiter {
    std::uint64_t token = 0;
    UUID transferID;
    std::optional<platform::concurrency::OneShot<std::int64_t>> continuation;
  };
  struct Resumption {
    std::optional<platform::concurrency::OneShot<std::int64_t>> continuation;
    std::int64_t grant = 0;
    std::uint64_t token = 0;
  };
  /// Most calls resume none or one: kept inline, so a chunk's grant allocates nothing.
  using Resumptions = boost::container::small_vector<Resumption, 4>;

  void cancelWaiter(std::uint64_t token);
  void registerLocked(const UUID& id, std::uint64_t remainingBytes);
  /// Queues a try behind the waiters, pumps, and takes it out again unserved: its grant or 0.
  std::int64_t tryGrantLocked(const UUID& id, Resumptions& out);
  void resumeWaitersLocked(const UUID& id, Resumptions& out);
  void pumpLocked(Resumptions& out);
  void resumeOrphanedWaitersLocked(Resumptions& out);
  [[nodiscard]] std::optional<UUID> nextTransferIDLocked();
  [[nodiscard]] std::int64_t grantSizeLocked(const UUID& id) const;
  void refillCreditsIfExhaustedLocked(const std::vector<UUID>& candidates);
  void rotateToBackLocked(const UUID& id);
  [[nodiscard]] std::int64_t initialCredits(std::uint64_t remainingBytes) const;
  static void resumeAll(Resumptions& resumptions);

  const QuarnTransferConfiguration configuration_;
  mutable std::mutex lock_;
  std::unordered_map<UUID, TransferState> transferStates_;
  std::vector<UUID> roundRobinOrder_;
  std::vector<Waiter> waiters_;
  /// nextTransferIDLocked()'s working list, reused so that a grant allocates nothing.
  std::vector<UUID> candidates_;
  std::int64_t totalInFlightBytes_ = 0;
  std::uint64_t nextToken_ = 0;
};

}  // namespace quarn
