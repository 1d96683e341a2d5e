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
                                           std::int64_t maxNonceLength, Clock clock)
    : allowedClockSkewMs_(std::max<std::int64_t>(allowedClockSkewMs, 0)),
      maxEntries_(std::max<std::int64_t>(maxEntries, 1)),
      maxNonceLength_(std::max<std::int64_t>(maxNonceLength, 16)),
      clock_(clock ? std::move(clock) : Clock(systemClockMs)) {}

bool QuarnReplayProtector::passes(std::int64_t timestampMs, std::string_view nonce, std::int64_t& nowMs) const {
  // A std::string holds the nonce's UTF-8 bytes, so its size is the byte count.
  if (nonce.empty() || static_cast<std::uint64_t>(nonce.size()) > static_cast<std::uint64_t>(maxNonceLength_))
    return false;
  nowMs = clock_();
  std::int64_t difference = 0;
  if (__builtin_sub_overflow(nowMs, timestampMs, &difference)) return false;
  if (difference > allowedClockSkewMs_) return false;
  if (difference < -allowedClockSkewMs_) return false;
  return nonces_.find(std::string(nonce)) == nonces_.end();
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
  nonces_.emplace(std::string(nonce), timestampMs);
  nonceOrder_.emplace_back(nonce);
  trimNonceTable();
  pruneExpiredNonces(nowMs);
  return true;
}

void QuarnReplayProtector::reset() {
  std::lock_guard guard(lock_);
  nonces_.clear();
  nonceOrder_.clear();
}

std::size_t QuarnReplayProtector::count() const {
  std::lock_guard guard(lock_);
  return nonceOrder_.size();
}

void QuarnReplayProtector::pruneExpiredNonces(std::int64_t nowMs) {
  constexpr auto maxValue = std::numeric_limits<std::int64_t>::max();
  constexpr auto minValue = std::numeric_limits<std::int64_t>::min();
  std::int64_t window = 0;
  if (__builtin_mul_overflow(allowedClockSkewMs_, std::int64_t{2}, &window)) window = maxValue;
  std::int64_t cutoff = 0;
  if (__builtin_sub_overflow(nowMs, window, &cutoff)) cutoff = minValue;
  if (nonces_.empty()) return;

  std::deque<std::string> kept;
  for (auto& nonce : nonceOrder_) {
    auto it = nonces_.find(nonce);
    if (it == nonces_.end()) continue;
    if (it->second >= cutoff) {
      kept.push_back(std::move(nonce));
    } else {
      nonces_.erase(it);
    }
  }
  nonceOrder_ = std::move(kept);
  trimNonceTable();
}

void QuarnReplayProtector::trimNonceTable() {
  while (static_cast<std::int64_t>(nonceOrder_.size()) > maxEntries_) {
    nonces_.erase(nonceOrder_.front());
    nonceOrder_.pop_front();
  }
}

}  // namespace quarn
