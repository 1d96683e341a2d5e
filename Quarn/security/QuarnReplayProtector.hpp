// Freshness and uniqueness of signed messages that carry a timestamp (ms
// since 1970) and a nonce. A message passes when its timestamp lies within
// the allowed clock skew of the local clock and its nonce has not been
// recorded; recorded nonces live in a bounded table, evicted oldest first.
//
//   QuarnReplayProtector protector(60'000, 4'096, 128);
//   if (!protector.canAccept(ts, nonce)) reject();       // pre-check, remembers nothing
//   ... verify the signature, authorise the peer ...
//   if (!protector.record(ts, nonce)) reject();          // commit; may still refuse
//
// Every operation is atomic under one lock and safe from any thread. A
// refusal is only `false`, with no reason, and changes nothing.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quarn {

class QuarnReplayProtector {
 public:
  /// Milliseconds since 1970 of the wall clock; injectable for tests.
  using Clock = std::function<std::int64_t()>;

  /// Limits are clamped: a negative skew becomes 0, maxEntries below 1 becomes
  /// 1, maxNonceLength (UTF-8 bytes) below 16 becomes 16. No clock means the
  /// system clock.
  QuarnReplayProtector(std::int64_t allowedClockSkewMs, std::int64_t maxEntries, std::int64_t maxNonceLength,
                       Clock clock = {});

  QuarnReplayProtector(const QuarnReplayProtector&) = delete;
  QuarnReplayProtector& operator=(const QuarnReplayProtector&) = delete;

  /// Same as record().
  [[nodiscard]] bool validate(std::int64_t timestampMs, std::string_view nonce);
  /// The acceptance test without remembering the nonce; prunes on success.
  [[nodiscard]] bool canAccept(std::int64_t timestampMs, std::string_view nonce);
  /// The acceptance test, re-run against the clock now; on success remembers the nonce.
  [[nodiscard]] bool record(std::int64_t timestampMs, std::string_view nonce);
  /// Forgets every remembered nonce.
  void reset();

  [[nodiscard]] std::int64_t allowedClockSkewMs() const { return allowedClockSkewMs_; }
  [[nodiscard]] std::int64_t maxEntries() const { return maxEntries_; }
  [[nodiscard]] std::int64_t maxNonceLength() const { return maxNonceLength_; }
  /// How many nonces are remembered now.
  [[nodiscard]] std::size_t count() const;

 private:
  // The acceptance test; on success gives the clock reading it used.
  bool passes(std::int64_t timestampMs, std::string_view nonce, std::int64_t& nowMs) const;
  void pruneExpiredNonces(std::int64_t nowMs);
  void trimNonceTable();

  mutable std::mutex lock_;
  std::unordered_map<std::string, std::int64_t> nonces_;
  std::deque<std::string> nonceOrder_;
  std::int64_t allowedClockSkewMs_;
  std::int64_t maxEntries_;
  std::int64_t maxNonceLength_;
  Clock clock_;
};

}  // namespace quarn
