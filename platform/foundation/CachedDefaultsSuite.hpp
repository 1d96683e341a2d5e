// A defaults suite whose values are kept in memory and read from the file
// again only once the file has changed, so that switches consulted on hot
// paths (every input event) never read a file.
//
// A change is noticed through inotify on the suite's directory (one watcher
// thread per process, started by the first cached suite). Writes made through
// DefaultsSuite in this process are seen by the next read at once; a write by
// another process is seen as soon as the kernel reports it (well below a
// millisecond). Where no watch can be set, each read compares the file's
// status (inode, size, change and modification times) instead.
//
//   static const CachedDefaultsSuite defaults(DefaultsSuite::standard());
//   if (defaults.values()->boolValue("TavrinLatencyDiagnostics")) ...
//   if (defaults.generation() != seen) recompute();   // cheap: one atomic load
//
// A value worked out from a suite (a switch read with its fallbacks) is kept
// by CachedDefaultsValue, which works it out again only when the suite's
// generation moved:
//
//   static const CachedDefaultsValue<bool> enabled(CachedDefaultsSuite(DefaultsSuite::standard()),
//                                                  [](const DefaultsSuite& suite) { return ...; });
//   if (enabled.value()) ...                            // one atomic load while nothing changed
//
// Thread-safe; copies share one cache.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <type_traits>

#include "platform/foundation/DefaultsSuite.hpp"

namespace platform::foundation {

class CachedDefaultsSuite {
 public:
  explicit CachedDefaultsSuite(DefaultsSuite suite);

  [[nodiscard]] const DefaultsSuite& suite() const noexcept { return suite_; }

  /// The values as the file now holds them; the file is read only when it
  /// changed since it was last read. A file that cannot be read reads as empty.
  [[nodiscard]] std::shared_ptr<const DefaultsSuite::Values> values() const;

  /// A number that changes whenever the file is seen to change (at least
  /// once per change); the same number means the same values. Costs one
  /// atomic load while the directory is watched.
  [[nodiscard]] std::uint64_t generation() const;

  struct Entry;

 private:
  DefaultsSuite suite_;
  std::shared_ptr<Entry> entry_;
};

/// A small value computed from a suite's values, computed again only once the
/// suite changed (its generation moved). `T` is a type that std::atomic holds
/// without a lock (a boolean, an enumeration).
template <typename T>
  requires std::is_trivially_copyable_v<T>
class CachedDefaultsValue {
 public:
  CachedDefaultsValue(CachedDefaultsSuite defaults, std::function<T(const DefaultsSuite&)> compute)
      : defaults_(std::move(defaults)), compute_(std::move(compute)) {}
  CachedDefaultsValue(const CachedDefaultsValue&) = delete;
  CachedDefaultsValue& operator=(const CachedDefaultsValue&) = delete;

  /// The value for the suite as it now is; computed on the first call and
  /// after each change, otherwise one atomic load.
  [[nodiscard]] T value() const {
    const auto generation = defaults_.generation();
    if (seen_.load(std::memory_order_acquire) != generation) {
      std::lock_guard guard(lock_);
      if (seen_.load(std::memory_order_relaxed) != generation) {
        value_.store(compute_(defaults_.suite()), std::memory_order_relaxed);
        seen_.store(generation, std::memory_order_release);
      }
    }
    return value_.load(std::memory_order_relaxed);
  }

 private:
  CachedDefaultsSuite defaults_;
  std::function<T(const DefaultsSuite&)> compute_;
  mutable std::mutex lock_;
  mutable std::atomic<std::uint64_t> seen_{std::numeric_limits<std::uint64_t>::max()};  // nothing seen yet
  mutable std::atomic<T> value_{};
};

namespace detail {
/// Called by DefaultsSuite after it replaced the file at `path`.
void noteDefaultsSuiteWritten(const std::filesystem::path& path);
}  // namespace detail

}  // namespace platform::foundation
