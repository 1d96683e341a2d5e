// Freshness and uniqueness of signed messages that carry a timestamp (ms
// since 1970) and a nonce. A message passes when its timestamp lies within
// the allowed clock skew of the local clock and its nonce has not been
// recorded. Recorded nonces live in a bounded table. What happens when it is
// full depends on the mode:
// - evictOldest (the bootstrap control server): the oldest recorded nonce is
//   forgotten, so the table never refuses for lack of room;
// - keepLiveNonces (session hellos): a nonce is forgotten only once it lies
//   outside the window in which a replay would still pass the freshness
//   test, and while the table is full of such live nonces a new message is
//   refused. A flood of self-signed messages then cannot push a captured one
//   out of the table while it could still be replayed.
// Aged nonces (older than twice the skew) are pruned incrementally, oldest
// timestamp first, so every operation costs O(log n).
//
//   QuarnReplayProtector protector(60'000, 4'096, 128);
//   if (!protector.canAccept(ts, nonce)) reject();       // pre-check, remembers nothing
//   ... verify the signature, authorise the peer ...
//   if (!protector.record(ts, nonce)) reject();          // commit; may still refuse
//
// A message whose freshness was settled by canAccept() before a long wait
// (a user deciding whether to trust a key) is committed with
// recordAccepted(), which does not ask the clock again.
//
// Every operation is atomic under one lock and safe from any thread. A
// refusal is only `false`, with no reason, and changes nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace quarn {

class QuarnReplayProtector {
 public:
  /// Milliseconds since 1970 of the wall clock; injectable for tests.
  using Clock = std::function<std::int64_t()>;
  enum class Mode { evictOldest, keepLiveNonces };

  /// Limits are clamped: a negative skew becomes 0, maxEntries below 1 becomes
  /// 1, maxNonceLength (UTF-8 bytes) below 16 becomes 16. No clock means the
  /// system clock.
  QuarnReplayProtector(std::int64_t allowedClockSkewMs, std::int64_t maxEntries, std::int64_t maxNonceLength,
                       Clock clock = {}, Mode mode = Mode::evictOldest);

  ~QuarnReplayProtector();
  QuarnReplayProtector(const QuarnReplayProtector&) = delete;
  QuarnReplayProtector& operator=(const QuarnReplayProtector&) = delete;

  /// Same as record().
  [[nodiscard]] bool validate(std::int64_t timestampMs, std::string_view nonce);
  /// The acceptance test without remembering the nonce; prunes on success.
  [[nodiscard]] bool canAccept(std::int64_t timestampMs, std::string_view nonce);
  /// The acceptance test, re-run against the clock now; on success remembers
  /// the nonce. In keepLiveNonces mode it also refuses while the table is
  /// full of live nonces.
  [[nodiscard]] bool record(std::int64_t timestampMs, std::string_view nonce);
  /// Remembers the nonce of a message that passed canAccept() earlier:
  /// refuses only a nonce remembered meanwhile (or one that is empty or too
  /// long) and, in keepLiveNonces mode, a table full of live nonces. The
  /// timestamp is not tested against the clock again.
  [[nodiscard]] bool recordAccepted(std::int64_t timestampMs, std::string_view nonce);
  /// Forgets every remembered nonce.
  void reset();

  [[nodiscard]] std::int64_t allowedClockSkewMs() const { return allowedClockSkewMs_; }
  [[nodiscard]] std::int64_t maxEntries() const { return maxEntries_; }
  [[nodiscard]] std::int64_t maxNonceLength() const { return maxNonceLength_; }
  [[nodiscard]] Mode mode() const { return mode_; }
  /// How many nonces are remembered now.
  [[nodiscard]] std::size_t count() const;

 private:
  struct Entry;
  struct Table;

  // The acceptance test; on success gives the clock reading it used.
  bool passes(std::int64_t timestampMs, std::string_view nonce, std::int64_t& nowMs) const;
  void pruneExpiredNonces(std::int64_t nowMs);
  void forget(Entry& entry);
  // keepLiveNonces: makes room for one more nonce, or answers false.
  bool makeRoomWithoutLiveNonces(std::int64_t nowMs);

  mutable std::mutex lock_;
  // Each remembered nonce is one allocation, linked in arrival order, in
  // timestamp order and in a hash index at once.
  std::unique_ptr<Table> table_;
  std::int64_t allowedClockSkewMs_;
  std::int64_t maxEntries_;
  std::int64_t maxNonceLength_;
  Clock clock_;
  Mode mode_;
};

}  // namespace quarn
