// A file read and written at absolute offsets (pread/pwrite), for callers that
// keep their own position: a transfer's source and sink, a resumed download.
// Every call blocks on the disk, so an asynchronous caller runs it on the
// blocking-work pool (platform/concurrency/BlockingWork.hpp), never on an
// event loop. Failures throw PosixError with the call's errno converted, so
// a full disk reads ENOSPC and a file past the size limit EFBIG.
//
//   auto file = RandomAccessFile::open(path, RandomAccessFile::Mode::readWriteCreate);
//   file.truncate(40);
//   file.writeAll(bytes, 40);
//   auto back = file.read(0, 100);   // at most 100 bytes; fewer at the end
//   file.close();                    // throws on a failed close; a second close does nothing
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "platform/foundation/Bytes.hpp"

namespace platform::foundation {

class RandomAccessFile {
 public:
  enum class Mode {
    /// An existing file, read only.
    readOnly,
    /// An existing file, or a new empty one with `createMode`; the content stays.
    readWriteCreate,
  };

  /// Opens the file (close-on-exec); throws PosixError.
  [[nodiscard]] static RandomAccessFile open(const std::filesystem::path& path, Mode mode, unsigned createMode = 0644);
  /// Opens (or creates) the file `name` directly inside `directory`: `name`
  /// must be one path component (no "/", not "." or ".."; else EINVAL), and
  /// a symbolic link at `name` is refused (ELOOP), so nothing outside the
  /// directory is ever touched. Throws PosixError.
  [[nodiscard]] static RandomAccessFile openInDirectory(const std::filesystem::path& directory, const std::string& name,
                                                        Mode mode, unsigned createMode = 0644);
  /// Takes over an open descriptor (closed by this object).
  explicit RandomAccessFile(int fd) noexcept : fd_(fd) {}

  RandomAccessFile(RandomAccessFile&& other) noexcept;
  RandomAccessFile& operator=(RandomAccessFile&& other) noexcept;
  RandomAccessFile(const RandomAccessFile&) = delete;
  RandomAccessFile& operator=(const RandomAccessFile&) = delete;
  /// Closes the descriptor when still open; an error of that close is dropped.
  ~RandomAccessFile();

  /// The file's current size (fstat); throws PosixError.
  [[nodiscard]] std::uint64_t size() const;
  /// Up to `maxLength` bytes from `offset`: fewer only at the end of the file,
  /// none at or past it. Retries interrupted and short reads; throws PosixError.
  [[nodiscard]] Bytes read(std::uint64_t offset, std::size_t maxLength) const;
  /// As read(), into `buffer`; returns the number of bytes read.
  [[nodiscard]] std::size_t readInto(std::uint64_t offset, std::span<std::uint8_t> buffer) const;
  /// Writes every byte at `offset`, retrying interrupted and short writes;
  /// throws PosixError (ENOSPC, EFBIG, ...) with what was written before left in place.
  void writeAll(ByteView bytes, std::uint64_t offset) const;
  /// Cuts or extends the file to `length`; throws PosixError.
  void truncate(std::uint64_t length) const;
  /// Flushes the content to the disk (fdatasync); throws PosixError.
  void synchronize() const;
  /// Closes the descriptor; throws PosixError when the close reports a
  /// failure (the descriptor is released either way). Later calls do nothing.
  void close();

  [[nodiscard]] bool isOpen() const noexcept { return fd_ >= 0; }

 private:
  [[nodiscard]] int descriptor() const;
  int fd_ = -1;
};

}  // namespace platform::foundation
