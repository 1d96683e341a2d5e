#include "Quarn/security/QuarnReplayProtector.hpp"

#include <algorithm>
#include <limits>

#include "platform/foundation/Date.hpp"

namespace quarn {

namespace {

std::int64_t systemClockMs() {
  // Seconds since 1970 times 1000 in double precision, truncated toward zero.
  double ms = platform::foundation::Date::now().timeIntervalSince1970() * 1000.0;
  return static_cast<std::int64_t>(ms);
}

}  // namespace

QuarnReplayProtector::QuarnReplayProtector(std::int64_t allowedClockSkewMs, std::int64_t maxEntries,
                                           std::int64_t maxNonceLength, Clock clock, Mode mode)
    : allowedClockSkewMs_(std::max<std::int64_t>(allowedClockSkewMs, 0)),
      maxEntries_(std::max<std::int64_t>(maxEntries, 1)),
      maxNonceLength_(std::max<std::int64_t>(maxNonceLength, 16)),
      clock_(clock ? std::move(clock) : Clock(systemClockMs)),
      mode_(mode) {}

bool QuarnReplayProtector::passes(std::int64_t timestampMs, std::string_view nonce, std::int64_t& nowMs) const {
  // A std::string holds the nonce's UTF-8 bytes, so its size is the byte count.
  if (nonce.empty() || static_cast<std::uint64_t>(nonce.size()) > static_cast<std::uint64_t>(maxNonceLength_))
    return false;
  nowMs = clock_();
  std::int64_t difference = 0;
  if (__builtin_sub_overflow(nowMs, timestampMs, &difference)) return false;
  if (difference > allowedClockSkewMs_) return false;
  if (difference < -allowedClockSkewMs_) return false;
  return index_.find(nonce) == index_.end();
}

bool QuarnReplayProtector::validate(std::int64_t timestampMs, std::string_view nonce) {
  return record(timestampMs, nonce);
}

bool QuarnReplayProtector::canAccept(std::int64_t timestampMs, std::string_view nonce) {
  std::lock_guard guard(lock_);
  std::int64_t nowMs = 0;
  if (!passes(timestampMs, nonce, nowMs)) return false;
  pruneExpiredNonces(nowMs);
  return true;
}

bool QuarnReplayProtector::record(std::int64_t timestampMs, std::string_view nonce) {
  std::lock_guard guard(lock_);
  std::int64_t nowMs = 0;
  if (!passes(timestampMs, nonce, nowMs)) return false;
  if (mode_ == Mode::keepLiveNonces) {
    pruneExpiredNonces(nowMs);
    if (!makeRoomWithoutLiveNonces(nowMs)) return false;
  }
  auto entry = arrivals_.insert(arrivals_.end(), Entry{std::string(nonce), timestampMs, {}});
  entry->byTimestamp = byTimestamp_.emplace(timestampMs, entry);
  index_.emplace(std::string_view(entry->nonce), entry);
  while (static_cast<std::int64_t>(arrivals_.size()) > maxEntries_) forget(arrivals_.begin());
  pruneExpiredNonces(nowMs);
  return true;
}

bool QuarnReplayProtector::makeRoomWithoutLiveNonces(std::int64_t nowMs) {
  if (static_cast<std::int64_t>(arrivals_.size()) < maxEntries_) return true;
  // The entry with the oldest timestamp is the first to leave the window. A
  // replay of it would fail the freshness test once it is more than the
  // skew behind the clock; until then it must stay.
  auto oldest = byTimestamp_.begin();
  std::int64_t age = 0;
  if (__builtin_sub_overflow(nowMs, oldest->first, &age) || age > allowedClockSkewMs_) {
    forget(oldest->second);
    return true;
  }
  return false;
}

void QuarnReplayProtector::forget(Arrivals::iterator entry) {
  index_.erase(std::string_view(entry->nonce));
  byTimestamp_.erase(entry->byTimestamp);
  arrivals_.erase(entry);
}

void QuarnReplayProtector::reset() {
  std::lock_guard guard(lock_);
  index_.clear();
  byTimestamp_.clear();
  arrivals_.clear();
}

std::size_t QuarnReplayProtector::count() const {
  std::lock_guard guard(lock_);
  return arrivals_.size();
}

void QuarnReplayProtector::pruneExpiredNonces(std::int64_t nowMs) {
  constexpr auto maxValue = std::numeric_limits<std::int64_t>::max();
  constexpr auto minValue = std::numeric_limits<std::int64_t>::min();
  std::int64_t window = 0;
  if (__builtin_mul_overflow(allowedClockSkewMs_, std::int64_t{2}, &window)) window = maxValue;
  std::int64_t cutoff = 0;
  if (__builtin_sub_overflow(nowMs, window, &cutoff)) cutoff = minValue;
  while (!byTimestamp_.empty() && byTimestamp_.begin()->first < cutoff) forget(byTimestamp_.begin()->second);
}

}  // namespace quarn
