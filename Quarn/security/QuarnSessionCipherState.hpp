// The send counters and receive windows of one session, shared by every copy
// of its security context. Each operation holds the lock only for its own
// reservation or window check; encryption runs outside it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "Quarn/security/QuarnSessionTrafficClass.hpp"

namespace quarn {

/// Which receive window a record is checked against. A session over a
/// transport with separate reliable and unreliable lanes keeps one window per
/// lane for each traffic class: the sender numbers both lanes from one
/// counter, so a reliable record that trails many unreliable ones (or an
/// unreliable one that arrives late) is still new to its own lane.
enum class QuarnSessionReceiveLane { reliable, unreliable };

class QuarnSessionCipherState {
 public:
  /// How many sequence numbers below the highest accepted one stay acceptable.
  static constexpr std::uint64_t receiveWindowSize = 4096;

  struct ReceiveWindow {
    /// Absent until the first record of the class is accepted.
    std::optional<std::uint64_t> highestSequence;
    /// The numbers accepted within the window; at most receiveWindowSize entries.
    std::set<std::uint64_t> acceptedSequences;
  };

  QuarnSessionCipherState() = default;
  QuarnSessionCipherState(const QuarnSessionCipherState&) = delete;
  QuarnSessionCipherState& operator=(const QuarnSessionCipherState&) = delete;

  /// Reserves `count` consecutive send numbers of the class and returns the
  /// first. Throws QuarnSessionSecurityError(sequenceExhausted), leaving the
  /// counter unchanged, when the counter would pass 2^64 - 1.
  [[nodiscard]] std::uint64_t reserveSendSequences(std::uint64_t count, QuarnSessionTrafficClass trafficClass);
  /// Accepts a received number once if it lies within the class's window and
  /// records it; false for a repeat or a number 4,096 or more below the highest.
  [[nodiscard]] bool acceptReceivedSequence(std::uint64_t sequence, QuarnSessionTrafficClass trafficClass,
                                            QuarnSessionReceiveLane lane = QuarnSessionReceiveLane::reliable);

  /// The next number the class would send.
  [[nodiscard]] std::uint64_t nextSendSequence(QuarnSessionTrafficClass trafficClass) const;
  /// A copy of the class's window.
  [[nodiscard]] ReceiveWindow receiveWindow(QuarnSessionTrafficClass trafficClass,
                                            QuarnSessionReceiveLane lane = QuarnSessionReceiveLane::reliable) const;

 private:
  mutable std::mutex lock_;
  std::map<QuarnSessionTrafficClass, std::uint64_t> nextSendSequenceByTrafficClass_;
  std::map<std::pair<QuarnSessionTrafficClass, QuarnSessionReceiveLane>, ReceiveWindow> receiveWindowByTrafficClass_;
};

}  // namespace quarn
