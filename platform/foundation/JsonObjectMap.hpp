// The object storage of `Json`: the members in insertion order, plus a hash
// index over their keys once an object has more than a few members. Lookups,
// inserts and duplicate-key checks take constant time, where a plain
// insertion-ordered vector scans every key already seen (quadratic on a
// large object from a peer). The hash is keyed with a secret of the process,
// so that a peer cannot choose keys that collide. An index slot is four
// bytes: the member's position and the high bits of its key's hash, so that
// a probe compares keys only where those match, and a large object's index
// stays small enough for the caches. Growing the index hashes the keys again;
// a parsed object's is built once at its final size. Growing the members
// moves their values (the keys are const, so those are copied). Erasing a
// member rebuilds the index.
//
// Only the JSON library uses this type directly; it has the interface the
// library expects of an object type.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <span>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/foundation/JsonFwd.hpp"

namespace platform::foundation {

/// The hash of an object key under the process's secret key (SipHash-1-3,
/// folded to 32 bits).
[[nodiscard]] std::uint32_t jsonKeyHash(std::string_view key) noexcept;

template <class Key, class T, class IgnoredLess, class Allocator>
class JsonObjectMap : public std::vector<std::pair<const Key, T>, Allocator> {
 public:
  using key_type = Key;
  using mapped_type = T;
  using Container = std::vector<std::pair<const Key, T>, Allocator>;
  using iterator = typename Container::iterator;
  using const_iterator = typename Container::const_iterator;
  using size_type = typename Container::size_type;
  using value_type = typename Container::value_type;
  using key_compare = std::equal_to<>;

  JsonObjectMap() noexcept(noexcept(Container())) : Container{} {}
  explicit JsonObjectMap(const Allocator& alloc) noexcept(noexcept(Container(alloc))) : Container{alloc} {}
  template <class It>
  JsonObjectMap(It first, It last, const Allocator& alloc = Allocator()) : Container{alloc} {
    insert(first, last);
  }
  JsonObjectMap(std::initializer_list<value_type> init, const Allocator& alloc = Allocator()) : Container{alloc} {
    insert(init.begin(), init.end());
  }

  template <class KeyType>
  std::pair<iterator, bool> emplace(KeyType&& key, T&& value) {
    if (auto position = indexOf(key); position != npos) return {this->begin() + position, false};
    makeRoomForOneMore();
    Container::emplace_back(std::forward<KeyType>(key), std::forward<T>(value));
    noteAppended();
    return {std::prev(this->end()), true};
  }

  template <class KeyType>
  T& operator[](KeyType&& key) {
    return emplace(std::forward<KeyType>(key), T{}).first->second;
  }
  template <class KeyType>
  const T& operator[](KeyType&& key) const {
    return at(std::forward<KeyType>(key));
  }

  template <class KeyType>
  T& at(const KeyType& key) {
    auto position = indexOf(key);
    if (position == npos) throw std::out_of_range("key not found");
    return Container::operator[](position).second;
  }
  template <class KeyType>
  const T& at(const KeyType& key) const {
    auto position = indexOf(key);
    if (position == npos) throw std::out_of_range("key not found");
    return Container::operator[](position).second;
  }

  template <class KeyType>
  size_type count(const KeyType& key) const {
    return indexOf(key) == npos ? 0 : 1;
  }
  template <class KeyType>
  bool contains(const KeyType& key) const {
    return indexOf(key) != npos;
  }

  template <class KeyType>
  iterator find(const KeyType& key) {
    auto position = indexOf(key);
    return position == npos ? this->end() : this->begin() + position;
  }
  template <class KeyType>
  const_iterator find(const KeyType& key) const {
    auto position = indexOf(key);
    return position == npos ? this->end() : this->begin() + position;
  }

  template <class KeyType, std::enable_if_t<!std::is_convertible_v<KeyType, const_iterator>, int> = 0>
  size_type erase(const KeyType& key) {
    auto position = indexOf(key);
    if (position == npos) return 0;
    erase(this->begin() + position);
    return 1;
  }
  iterator erase(iterator pos) { return erase(pos, std::next(pos)); }
  iterator erase(iterator first, iterator last) {
    if (first == last) return first;
    const auto removed = std::distance(first, last);
    const auto offset = std::distance(this->begin(), first);
    // The keys are const, so the members after the gap are moved down by
    // destroying and re-creating them in place.
    for (auto it = first; std::next(it, removed) != this->end(); ++it) {
      it->~value_type();
      new (&*it) value_type{std::move(*std::next(it, removed))};
    }
    Container::resize(this->size() - static_cast<size_type>(removed));
    rebuildIndex();
    return this->begin() + offset;
  }

  std::pair<iterator, bool> insert(value_type&& value) { return emplace(value.first, std::move(value.second)); }
  std::pair<iterator, bool> insert(const value_type& value) {
    if (auto position = indexOf(value.first); position != npos) return {this->begin() + position, false};
    makeRoomForOneMore();
    Container::push_back(value);
    noteAppended();
    return {std::prev(this->end()), true};
  }
  template <class InputIt,
            class = std::enable_if_t<std::is_convertible_v<typename std::iterator_traits<InputIt>::iterator_category,
                                                            std::input_iterator_tag>>>
  void insert(InputIt first, InputIt last) {
    for (auto it = first; it != last; ++it) insert(*it);
  }

  void clear() noexcept {
    Container::clear();
    slots_.clear();
  }

  /// Whether an object of `count` members keeps an index; smaller ones are
  /// searched directly.
  static constexpr bool isIndexedAt(std::size_t count) noexcept { return count > kLinearLimit; }

  /// Appends a member with a null value without looking for its key, and
  /// gives that value to fill in: for a parser that fills an object nobody
  /// reads yet. `finishAppending()` must follow before any other call.
  template <class KeyArg>
  T& appendUnchecked(KeyArg&& key) {
    makeRoomForOneMore();
    Container::emplace_back(std::piecewise_construct, std::forward_as_tuple(std::forward<KeyArg>(key)),
                            std::forward_as_tuple());
    return this->back().second;
  }

  /// Indexes the members appended since the object was empty, once, at its
  /// final size. A key given again keeps its first position and takes the
  /// last value, as assigning each member in turn would. `hashes` holds the
  /// jsonKeyHash of the first members' keys, as many as the parser took
  /// while each key was at hand (none, or all); the others are hashed here.
  void finishAppending(std::span<const std::uint32_t> hashes = {}) {
    slots_.clear();
    if (!isIndexedAt(this->size())) {
      dropRepeatedKeys([&](std::size_t i) {
        for (std::size_t j = 0; j < i; ++j)
          if (Container::operator[](j).first == Container::operator[](i).first) return j;
        return npos;
      });
      return;
    }
    slots_.assign(indexCapacityFor(this->size(), IndexRoom::parsed), 0);
    const std::uint32_t mask = slotMask();
    // A large index does not fit the caches, and each member's slot is a
    // random place in it: the slots of the next few members are fetched
    // ahead, so that their misses overlap instead of following each other.
    constexpr std::size_t kAhead = 16;
    std::uint32_t aheadHashes[kAhead];
    const auto hashAhead = [&](std::size_t i) {
      if (i >= this->size()) return;
      const std::uint32_t hash = i < hashes.size() ? hashes[i] : jsonKeyHash(Container::operator[](i).first);
      aheadHashes[i % kAhead] = hash;
      __builtin_prefetch(&slots_[hash & mask]);
    };
    for (std::size_t i = 0; i < kAhead; ++i) hashAhead(i);
    const bool repeated = dropRepeatedKeys([&](std::size_t i) {
      const std::uint32_t hash = aheadHashes[i % kAhead];
      hashAhead(i + kAhead);
      std::size_t slot = hash & mask;
      for (; slots_[slot] != 0; slot = (slot + 1) & mask) {
        const std::uint32_t entry = slots_[slot];
        if (sameHighBits(entry, hash, mask) &&
            Container::operator[](positionOf(entry, mask)).first == Container::operator[](i).first)
          return positionOf(entry, mask);
      }
      slots_[slot] = slotFor(hash, i, mask);
      return npos;
    });
    if (repeated) rebuildIndex();
  }

 private:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  // Objects this small are searched directly; most records are.
  static constexpr std::size_t kLinearLimit = 8;

  // A slot holds 0 when empty, else the member's position plus one in the
  // bits the slot mask covers (the index has more slots than the object has
  // members), and the key's hash above them. The hash's low bits choose the
  // slot a probe starts at; its high bits, kept in the slot, let a probe
  // compare keys only where they match.
  std::uint32_t slotMask() const { return static_cast<std::uint32_t>(slots_.size() - 1); }
  static std::uint32_t slotFor(std::uint32_t hash, std::size_t position, std::uint32_t mask) {
    return (hash & ~mask) | static_cast<std::uint32_t>(position + 1);
  }
  static bool sameHighBits(std::uint32_t slot, std::uint32_t hash, std::uint32_t mask) {
    return ((slot ^ hash) & ~mask) == 0;
  }
  static std::size_t positionOf(std::uint32_t slot, std::uint32_t mask) { return (slot & mask) - 1; }

  template <class KeyType>
  std::size_t indexOf(const KeyType& rawKey) const {
    const std::string_view key(rawKey);
    if (slots_.empty()) {
      for (std::size_t i = 0; i < this->size(); ++i)
        if (std::string_view(Container::operator[](i).first) == key) return i;
      return npos;
    }
    const std::uint32_t hash = jsonKeyHash(key);
    const std::uint32_t mask = slotMask();
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
      const std::uint32_t entry = slots_[slot];
      if (entry == 0) return npos;
      if (sameHighBits(entry, hash, mask) &&
          std::string_view(Container::operator[](positionOf(entry, mask)).first) == key)
        return positionOf(entry, mask);
    }
  }

  void place(std::uint32_t hash, std::size_t position) {
    const std::uint32_t mask = slotMask();
    std::size_t slot = hash & mask;
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = slotFor(hash, position, mask);
  }

  // The members' storage doubles as a vector's would, but the values are
  // moved across rather than copied with their keys (a vector copies both,
  // since a pair with a const key has no move that cannot throw).
  void makeRoomForOneMore() {
    if (this->size() < this->capacity()) return;
    Container bigger(this->get_allocator());
    bigger.reserve(std::max<size_type>(2 * this->capacity(), 4));
    try {
      for (auto& member : *this) bigger.emplace_back(member.first, std::move(member.second));
    } catch (...) {
      for (std::size_t i = 0; i < bigger.size(); ++i) Container::operator[](i).second = std::move(bigger[i].second);
      throw;
    }
    Container::swap(bigger);
  }

  void noteAppended() {
    if (this->size() <= kLinearLimit) return;
    // Keep the load at or below one half: a full index is built again, with
    // room for as many members again.
    if (slots_.empty() || this->size() * 2 > slots_.size())
      rebuildIndex();
    else
      place(jsonKeyHash(this->back().first), this->size() - 1);
  }

  // How much room an index leaves: a parsed object's index is built once at
  // its final count and kept small (a load of two thirds at most); one that
  // is being added to keeps a load of one half at most, with room to grow by
  // as many again before it must be rebuilt.
  enum class IndexRoom { parsed, growing };
  static std::size_t indexCapacityFor(std::size_t count, IndexRoom room) {
    std::size_t capacity = 32;
    while (capacity < (room == IndexRoom::parsed ? count + count / 2 : count * 4)) capacity *= 2;
    return capacity;
  }

  // Moves each member whose key `earlier(i)` finds at an earlier position
  // into that position, then closes the gaps. Whether any key repeated.
  template <class FindEarlier>
  bool dropRepeatedKeys(FindEarlier earlier) {
    std::vector<bool> repeated;
    for (std::size_t i = 0; i < this->size(); ++i) {
      const std::size_t first = earlier(i);
      if (first == npos) continue;
      Container::operator[](first).second = std::move(Container::operator[](i).second);
      if (repeated.empty()) repeated.resize(this->size(), false);
      repeated[i] = true;
    }
    if (repeated.empty()) return false;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < this->size(); ++i) {
      if (repeated[i]) continue;
      if (kept != i) {
        auto& target = Container::operator[](kept);
        target.~value_type();
        new (&target) value_type{std::move(Container::operator[](i))};
      }
      ++kept;
    }
    Container::resize(kept);
    return true;
  }

  void rebuildIndex() {
    slots_.clear();
    if (this->size() <= kLinearLimit) return;
    slots_.assign(indexCapacityFor(this->size(), IndexRoom::growing), 0);
    for (std::size_t i = 0; i < this->size(); ++i) place(jsonKeyHash(Container::operator[](i).first), i);
  }

  std::vector<std::uint32_t> slots_;
};

}  // namespace platform::foundation
