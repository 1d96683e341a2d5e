#include "Quarn/security/QuarnReplayProtector.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include <boost/intrusive/list.hpp>
#include <boost/intrusive/set.hpp>
#include <boost/intrusive/unordered_set.hpp>

#include "platform/foundation/Date.hpp"

namespace quarn {

namespace {

std::int64_t systemClockMs() {
  // Seconds since 1970 times 1000 in double precision, truncated toward zero.
  double ms = platform::foundation::Date::now().timeIntervalSince1970() * 1000.0;
  return static_cast<std::int64_t>(ms);
}

namespace bi = boost::intrusive;
using Link = bi::link_mode<bi::normal_link>;

}  // namespace

/// A remembered nonce; its bytes follow the entry in the same allocation.
struct QuarnReplayProtector::Entry {
  bi::list_member_hook<Link> arrival;
  bi::set_member_hook<Link> byTimestamp;
  bi::unordered_set_member_hook<Link, bi::store_hash<true>> byNonce;
  std::int64_t timestampMs = 0;
  std::size_t length = 0;

  [[nodiscard]] std::string_view nonce() const { return {reinterpret_cast<const char*>(this + 1), length}; }

  static Entry* make(std::int64_t timestampMs, std::string_view nonce) {
    auto* entry = new (::operator new(sizeof(Entry) + nonce.size())) Entry();
    entry->timestampMs = timestampMs;
    entry->length = nonce.size();
    std::memcpy(reinterpret_cast<char*>(entry + 1), nonce.data(), nonce.size());
    return entry;
  }
  static void destroy(Entry* entry) {
    entry->~Entry();
    ::operator delete(entry);
  }
};

struct QuarnReplayProtector::Table {
  struct TimestampOf {
    using type = std::int64_t;
    type operator()(const Entry& entry) const { return entry.timestampMs; }
  };
  struct NonceOf {
    using type = std::string_view;
    type operator()(const Entry& entry) const { return entry.nonce(); }
  };
  using Arrivals = bi::list<Entry, bi::member_hook<Entry, bi::list_member_hook<Link>, &Entry::arrival>>;
  using ByTimestamp = bi::multiset<Entry, bi::member_hook<Entry, bi::set_member_hook<Link>, &Entry::byTimestamp>,
                                   bi::key_of_value<TimestampOf>>;
  using ByNonce = bi::unordered_set<
      Entry, bi::member_hook<Entry, bi::unordered_set_member_hook<Link, bi::store_hash<true>>, &Entry::byNonce>,
      bi::key_of_value<NonceOf>, bi::hash<std::hash<std::string_view>>,
      bi::power_2_buckets<true>>;

  static constexpr std::size_t initialBuckets = 16;

  Table() : buckets(initialBuckets), byNonce(ByNonce::bucket_traits(buckets.data(), buckets.size())) {}
  ~Table() { clear(); }

  /// Takes the entry over; only the growth of the index can throw, before any link is made.
  void insert(Entry* entry) {
    if (byNonce.size() >= buckets.size()) {
      // At most one entry per bucket on average; the index only grows.
      std::vector<ByNonce::bucket_type> larger;
      try {
        larger.resize(buckets.size() * 2);
      } catch (...) {
        Entry::destroy(entry);
        throw;
      }
      byNonce.rehash(ByNonce::bucket_traits(larger.data(), larger.size()));
      buckets.swap(larger);
    }
    arrivals.push_back(*entry);
    byTimestamp.insert(*entry);
    byNonce.insert(*entry);
  }
  void erase(Entry& entry) {
    byNonce.erase(byNonce.iterator_to(entry));
    byTimestamp.erase(byTimestamp.iterator_to(entry));
    arrivals.erase_and_dispose(arrivals.iterator_to(entry), &Entry::destroy);
  }
  void clear() {
    byNonce.clear();
    byTimestamp.clear();
    arrivals.clear_and_dispose(&Entry::destroy);
  }

  // Arrival order, oldest first; the list owns the entries.
  Arrivals arrivals;
  ByTimestamp byTimestamp;
  std::vector<ByNonce::bucket_type> buckets;
  ByNonce byNonce;
};

QuarnReplayProtector::~QuarnReplayProtector() = default;

QuarnReplayProtector::QuarnReplayProtector(std::int64_t allowedClockSkewMs, std::int64_t maxEntries,
                                           std::int64_t maxNonceLength, Clock clock, Mode mode)
    : table_(std::make_unique<Table>()),
      allowedClockSkewMs_(std::max<std::int64_t>(allowedClockSkewMs, 0)),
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
  return table_->byNonce.find(nonce) == table_->byNonce.end();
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
  table_->insert(Entry::make(timestampMs, nonce));
  while (static_cast<std::int64_t>(table_->byNonce.size()) > maxEntries_) forget(table_->arrivals.front());
  pruneExpiredNonces(nowMs);
  return true;
}

bool QuarnReplayProtector::recordAccepted(std::int64_t timestampMs, std::string_view nonce) {
  std::lock_guard guard(lock_);
  if (nonce.empty() || static_cast<std::uint64_t>(nonce.size()) > static_cast<std::uint64_t>(maxNonceLength_))
    return false;
  if (table_->byNonce.find(nonce) != table_->byNonce.end()) return false;
  const std::int64_t nowMs = clock_();
  pruneExpiredNonces(nowMs);
  if (mode_ == Mode::keepLiveNonces && !makeRoomWithoutLiveNonces(nowMs)) return false;
  table_->insert(Entry::make(timestampMs, nonce));
  while (static_cast<std::int64_t>(table_->byNonce.size()) > maxEntries_) forget(table_->arrivals.front());
  pruneExpiredNonces(nowMs);
  return true;
}

bool QuarnReplayProtector::makeRoomWithoutLiveNonces(std::int64_t nowMs) {
  if (static_cast<std::int64_t>(table_->byNonce.size()) < maxEntries_) return true;
  // The entry with the oldest timestamp is the first to leave the window. A
  // replay of it would fail the freshness test once it is more than the
  // skew behind the clock; until then it must stay.
  auto& oldest = *table_->byTimestamp.begin();
  std::int64_t age = 0;
  if (__builtin_sub_overflow(nowMs, oldest.timestampMs, &age) || age > allowedClockSkewMs_) {
    forget(oldest);
    return true;
  }
  return false;
}

void QuarnReplayProtector::forget(Entry& entry) { table_->erase(entry); }

void QuarnReplayProtector::reset() {
  std::lock_guard guard(lock_);
  table_->clear();
}

std::size_t QuarnReplayProtector::count() const {
  std::lock_guard guard(lock_);
  return table_->byNonce.size();
}

void QuarnReplayProtector::pruneExpiredNonces(std::int64_t nowMs) {
  constexpr auto maxValue = std::numeric_limits<std::int64_t>::max();
  constexpr auto minValue = std::numeric_limits<std::int64_t>::min();
  std::int64_t window = 0;
  if (__builtin_mul_overflow(allowedClockSkewMs_, std::int64_t{2}, &window)) window = maxValue;
  std::int64_t cutoff = 0;
  if (__builtin_sub_overflow(nowMs, window, &cutoff)) cutoff = minValue;
  auto& byTimestamp = table_->byTimestamp;
  while (!byTimestamp.empty() && byTimestamp.begin()->timestampMs < cutoff) forget(*byTimestamp.begin());
}

}  // namespace quarn
