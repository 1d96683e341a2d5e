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
// Thread-safe; copies share one cache.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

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

namespace detail {
/// Called by DefaultsSuite after it replaced the file at `path`.
void noteDefaultsSuiteWritten(const std::filesystem::path& path);
}  // namespace detail

}  // namespace platform::foundation
