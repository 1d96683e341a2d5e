// File helpers: whole-file reads, atomic replace (temp file in the same
// directory, fsync, rename, fsync of the directory) so a crash leaves either
// the old or the new content, directories with a mode, and an advisory lock
// that another process (the host application) can share.
//
//   FileLock lock(path + ".lock");          // blocks until held
//   auto old = readFile(path);              // nullopt when missing
//   writeFileAtomically(path, bytes, 0600);
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/Date.hpp"
#include "platform/foundation/PosixErrorCode.hpp"

namespace platform::foundation {

/// The whole file, or no value when it does not exist; throws PosixError on other failures.
[[nodiscard]] std::optional<Bytes> readFile(const std::filesystem::path& path);
/// At most `limit` bytes: a longer file throws PosixError(EFBIG).
[[nodiscard]] std::optional<Bytes> readFile(const std::filesystem::path& path, std::size_t limit);

/// The whole content of a regular file of at most `limit` bytes, read without
/// mapping it (a file truncated meanwhile just reads shorter). No value when
/// the path is not a regular file (a FIFO, a device, a directory: nothing is
/// read, and a FIFO is never waited on) or when the file holds more than
/// `limit` bytes; throws PosixError when it cannot be opened or read.
[[nodiscard]] std::optional<Bytes> readRegularFile(const std::filesystem::path& path, std::size_t limit);

/// Replaces the file's content atomically with the given mode; throws PosixError.
void writeFileAtomically(const std::filesystem::path& path, ByteView content, unsigned mode = 0644);

/// Creates the directory and its parents; applies `mode` to the leaf; throws PosixError.
void createDirectories(const std::filesystem::path& path, unsigned mode = 0755);

/// Removes the file; a missing file is fine; throws PosixError on other failures.
void removeFile(const std::filesystem::path& path);

/// When the file or directory was created (not following a final symbolic
/// link): its birth time where the file system records one (statx), else its
/// last modification time, which is the best this file system knows. No
/// value when it cannot be examined.
[[nodiscard]] std::optional<Date> creationDate(const std::filesystem::path& path);

/// A directory held open by descriptor: what is done inside it stays inside
/// it, whatever later happens to its path. Private means owned by the
/// effective user and closed to group and others. Move-only.
///
///   auto dir = DirectoryHandle::open(runtimeDirectory, true).privateChild("App").privateChild("side");
///   dir.writeFileAtomically("name", bytes);
class DirectoryHandle {
 public:
  /// Opens the directory (a final symbolic link is followed: the caller trusts
  /// the path); with `requirePrivate`, throws PosixError(EACCES) unless it is
  /// private. Throws PosixError.
  [[nodiscard]] static DirectoryHandle open(const std::filesystem::path& path, bool requirePrivate);
  /// The child directory `name` (one component), made 0700 when missing,
  /// never reached through a symbolic link (ELOOP or ENOTDIR), and refused
  /// with EACCES unless private. Throws PosixError.
  [[nodiscard]] DirectoryHandle privateChild(const std::string& name) const;
  /// Replaces the file `name` in this directory atomically, as
  /// writeFileAtomically does; a link at `name` is replaced, never followed.
  /// Throws PosixError.
  void writeFileAtomically(const std::string& name, ByteView content, unsigned mode = 0600) const;

  DirectoryHandle(DirectoryHandle&& other) noexcept;
  DirectoryHandle& operator=(DirectoryHandle&& other) noexcept;
  ~DirectoryHandle();

 private:
  explicit DirectoryHandle(int fd) : fd_(fd) {}
  int fd_ = -1;
};

/// An exclusive advisory lock (flock) on a lock file, held for the object's life.
class FileLock {
 public:
  /// Opens or creates the lock file and blocks until the lock is held; throws PosixError.
  explicit FileLock(const std::filesystem::path& lockPath);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

/// The lock file that guards `path`: the same path with ".lock" appended.
[[nodiscard]] std::filesystem::path lockPathFor(const std::filesystem::path& path);

}  // namespace platform::foundation
