// The send counters and receive windows of one session, shared by every copy
// of its security context. Each operation holds the lock only for its own
// reservation or window check; encryption runs outside it. A window is a
// ring of one bit per number it spans: a check costs no allocation and no
// search, whatever the order records arrive in.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>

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
  static constexpr std::size_t trafficClassCount = 4;
  static constexpr std::size_t wordBits = 64;

  // The numbers accepted within [highest - 4,095, highest], each as the bit
  // at its value modulo 4,096; every other bit is clear.
  struct Window {
    std::optional<std::uint64_t> highestSequence;
    std::array<std::uint64_t, receiveWindowSize / wordBits> accepted{};

    [[nodiscard]] bool test(std::uint64_t sequence) const;
    void set(std::uint64_t sequence);
    /// Clears the bits of the `count` numbers from `first` on: every bit for 4,096 or more.
    void clear(std::uint64_t first, std::uint64_t count);
  };

  static std::size_t classIndex(QuarnSessionTrafficClass trafficClass);
  static std::size_t laneIndex(QuarnSessionReceiveLane lane) {
    return lane == QuarnSessionReceiveLane::reliable ? 0 : 1;
  }

  mutable std::mutex lock_;
  // Indexed by traffic class (raw value - 1), then by lane.
  std::array<std::uint64_t, trafficClassCount> nextSendSequences_{};
  std::array<std::array<Window, 2>, trafficClassCount> windows_;
};

}  // namespace quarn
