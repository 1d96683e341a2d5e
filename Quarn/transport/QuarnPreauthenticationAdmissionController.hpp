// A counting admission gate for incoming connections: a listener takes a slot
// before it spends any work on a connection and gives it back when the
// guarded stage is over. It never blocks or queues: a slot is granted or
// refused at once, and the caller deals with a refused connection.
//
//   QuarnPreauthenticationAdmissionController gate(configuration.maxPendingConnections);
//   if (!gate.acquire()) { connection->cancel(); return; }
//   ... handshake ...
//   gate.release();
//
// Limits below 1 become 1; the count never goes below 0; lowering the limit
// revokes no slot in use. Thread-safe (one lock around two counters).
#pragma once

#include <cstdint>
#include <mutex>

namespace quarn {

class QuarnPreauthenticationAdmissionController {
 public:
  explicit QuarnPreauthenticationAdmissionController(std::int64_t maxConcurrentConnections);

  /// Takes a slot when one is free; the test and the increment are one step.
  [[nodiscard]] bool acquire();
  /// Gives a slot back; at 0 the count stays 0.
  void release();
  [[nodiscard]] std::int64_t activeCount() const;
  [[nodiscard]] std::int64_t maxConcurrentConnections() const;
  void updateLimit(std::int64_t maxConcurrentConnections);

 private:
  mutable std::mutex lock_;
  std::int64_t maxConcurrentConnections_;
  std::int64_t activeConnectionCount_ = 0;
};

}  // namespace quarn
