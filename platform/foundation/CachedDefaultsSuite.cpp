#include "platform/foundation/CachedDefaultsSuite.hpp"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/foundation/Files.hpp"

namespace platform::foundation {

namespace fs = std::filesystem;

namespace {

// What the file's status says; two equal stamps mean an unchanged file (the
// change time moves with every write and rename onto the name).
struct FileStamp {
  bool exists = false;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
  friend bool operator==(const FileStamp& a, const FileStamp& b) {
    return a.exists == b.exists && a.inode == b.inode && a.size == b.size && a.modified.tv_sec == b.modified.tv_sec &&
           a.modified.tv_nsec == b.modified.tv_nsec && a.changed.tv_sec == b.changed.tv_sec &&
           a.changed.tv_nsec == b.changed.tv_nsec;
  }
};

FileStamp stampOf(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return {};
  return {true, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

}  // namespace

struct CachedDefaultsSuite::Entry {
  explicit Entry(fs::path p) : path(std::move(p)) {}
  const fs::path path;
  std::atomic<std::uint64_t> changes{1};
  std::atomic<bool> watched{false};

  std::mutex mutex;
  std::shared_ptr<const DefaultsSuite::Values> snapshot;  // guarded by mutex
  std::uint64_t snapshotGeneration = 0;                   // guarded by mutex
  FileStamp lastStamp;                                    // guarded by mutex; unwatched entries only

  void noteChange() { changes.fetch_add(1, std::memory_order_acq_rel); }
};

namespace {

using Entry = CachedDefaultsSuite::Entry;

// The process's one inotify instance and the thread that reads it. It lives
// until the process ends (never destroyed, so exit does not wait for it).
class SuiteWatcher {
 public:
  static SuiteWatcher& shared() {
    static SuiteWatcher* watcher = [] {
      auto* created = new SuiteWatcher();
      instance_.store(created, std::memory_order_release);
      return created;
    }();
    return *watcher;
  }
  /// The watcher when a cached suite has started it, else null.
  static SuiteWatcher* existing() { return instance_.load(std::memory_order_acquire); }

  std::shared_ptr<Entry> entryFor(const fs::path& path) {
    std::lock_guard guard(mutex_);
    auto& slot = entries_[path.string()];
    if (slot) return slot;
    slot = std::make_shared<Entry>(path);
    watch(*slot);
    return slot;
  }

  void noteWritten(const fs::path& path) {
    std::lock_guard guard(mutex_);
    if (auto it = entries_.find(path.string()); it != entries_.end()) it->second->noteChange();
  }

 private:
  static constexpr std::uint32_t mask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE |
                                        IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

  SuiteWatcher() : fd_(::inotify_init1(IN_CLOEXEC)) {
    if (fd_ >= 0) std::thread([this] { run(); }).detach();
  }

  // Called with mutex_ held. An entry whose directory cannot be watched
  // stays unwatched and falls back to comparing the file's status.
  void watch(Entry& entry) {
    if (fd_ < 0) return;
    const fs::path directory = entry.path.parent_path();
    std::error_code ignored;
    if (!fs::exists(directory, ignored)) {
      try {
        createDirectories(directory, 0700);
      } catch (const std::exception&) {
        return;
      }
    }
    const int wd = ::inotify_add_watch(fd_, directory.c_str(), mask);
    if (wd < 0) return;
    directories_[wd] = directory;
    entry.watched.store(true, std::memory_order_release);
    entry.noteChange();  // whatever was read before the watch existed is stale
  }

  void run() {
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      std::lock_guard guard(mutex_);
      for (ssize_t offset = 0; offset < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        handle(*event);
      }
    }
  }

  // Called with mutex_ held.
  void handle(const inotify_event& event) {
    if (event.mask & IN_Q_OVERFLOW) {
      for (auto& [path, entry] : entries_) entry->noteChange();
      return;
    }
    auto directory = directories_.find(event.wd);
    if (directory == directories_.end()) return;
    if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
      // The directory went away: its entries fall back to the file's status.
      for (auto& [path, entry] : entries_) {
        if (entry->path.parent_path() == directory->second) {
          entry->watched.store(false, std::memory_order_release);
          entry->noteChange();
        }
      }
      if (event.mask & IN_IGNORED) directories_.erase(directory);
      return;
    }
    if (event.len == 0) return;
    const fs::path changed = directory->second / std::string(event.name);
    if (auto it = entries_.find(changed.string()); it != entries_.end()) it->second->noteChange();
  }

  static inline std::atomic<SuiteWatcher*> instance_{nullptr};
  const int fd_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<Entry>> entries_;
  std::unordered_map<int, fs::path> directories_;
};

}  // namespace

CachedDefaultsSuite::CachedDefaultsSuite(DefaultsSuite suite)
    : suite_(std::move(suite)), entry_(SuiteWatcher::shared().entryFor(suite_.filePath())) {}

std::uint64_t CachedDefaultsSuite::generation() const {
  if (entry_->watched.load(std::memory_order_acquire)) return entry_->changes.load(std::memory_order_acquire);
  const FileStamp stamp = stampOf(entry_->path);
  std::lock_guard guard(entry_->mutex);
  if (!(stamp == entry_->lastStamp)) {
    entry_->lastStamp = stamp;
    entry_->noteChange();
  }
  return entry_->changes.load(std::memory_order_acquire);
}

std::shared_ptr<const DefaultsSuite::Values> CachedDefaultsSuite::values() const {
  const std::uint64_t current = generation();
  std::lock_guard guard(entry_->mutex);
  if (entry_->snapshot && entry_->snapshotGeneration == current) return entry_->snapshot;
  // Read after taking the generation: a change during the read moves the
  // generation on, and the next call reads again.
  std::shared_ptr<const DefaultsSuite::Values> fresh;
  try {
    fresh = std::make_shared<const DefaultsSuite::Values>(suite_.values());
  } catch (const std::exception&) {
    fresh = std::make_shared<const DefaultsSuite::Values>();
  }
  entry_->snapshot = fresh;
  entry_->snapshotGeneration = current;
  return fresh;
}

namespace detail {
void noteDefaultsSuiteWritten(const fs::path& path) {
  if (auto* watcher = SuiteWatcher::existing()) watcher->noteWritten(path);
}
}  // namespace detail

}  // namespace platform::foundation
