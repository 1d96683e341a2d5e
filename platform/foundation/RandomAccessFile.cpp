#include "platform/foundation/RandomAccessFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#include "platform/foundation/PosixErrorCode.hpp"

namespace platform::foundation {

namespace {

[[noreturn]] void throwRandomAccessErrno(int number) { throw PosixError::fromErrno(number); }

// Offsets are off_t on the system side: refuse one that does not fit rather
// than wrap it into a negative position.
off_t randomAccessOffset(std::uint64_t offset, std::size_t length) {
  constexpr auto maxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  if (offset > maxOffset || length > maxOffset - offset) throwRandomAccessErrno(EFBIG);
  return static_cast<off_t>(offset);
}

}  // namespace

RandomAccessFile RandomAccessFile::open(const std::filesystem::path& path, Mode mode, unsigned createMode) {
  const int flags = mode == Mode::readOnly ? O_RDONLY : (O_RDWR | O_CREAT);
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(createMode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throwRandomAccessErrno(errno);
  return RandomAccessFile(fd);
}

RandomAccessFile RandomAccessFile::openInDirectory(const std::filesystem::path& directory, const std::string& name,
                                                   Mode mode, unsigned createMode) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    throwRandomAccessErrno(EINVAL);
  int dirFd;
  do {
    dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (dirFd < 0 && errno == EINTR);
  if (dirFd < 0) throwRandomAccessErrno(errno);
  const int flags = (mode == Mode::readOnly ? O_RDONLY : (O_RDWR | O_CREAT)) | O_NOFOLLOW | O_CLOEXEC;
  int fd;
  do {
    fd = ::openat(dirFd, name.c_str(), flags, static_cast<mode_t>(createMode));
  } while (fd < 0 && errno == EINTR);
  const int openError = errno;
  ::close(dirFd);
  if (fd < 0) throwRandomAccessErrno(openError);
  return RandomAccessFile(fd);
}

RandomAccessFile::RandomAccessFile(RandomAccessFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

RandomAccessFile& RandomAccessFile::operator=(RandomAccessFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

RandomAccessFile::~RandomAccessFile() {
  if (fd_ >= 0) ::close(fd_);
}

int RandomAccessFile::descriptor() const {
  if (fd_ < 0) throwRandomAccessErrno(EBADF);
  return fd_;
}

std::uint64_t RandomAccessFile::size() const {
  struct stat st {};
  if (::fstat(descriptor(), &st) != 0) throwRandomAccessErrno(errno);
  return static_cast<std::uint64_t>(st.st_size);
}

std::size_t RandomAccessFile::readInto(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
  const int fd = descriptor();
  // A read at an offset past what off_t holds finds nothing, as at the end.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return 0;
  std::size_t done = 0;
  while (done < buffer.size()) {
    const auto at = static_cast<std::uint64_t>(offset) + done;
    if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) break;
    const ssize_t n = ::pread(fd, buffer.data() + done, buffer.size() - done, static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      throwRandomAccessErrno(errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

Bytes RandomAccessFile::read(std::uint64_t offset, std::size_t maxLength) const {
  // Never allocate past what the file holds: a caller's large maximum costs
  // only the bytes that are there.
  const std::uint64_t fileSize = size();
  const std::uint64_t left = offset < fileSize ? fileSize - offset : 0;
  Bytes out(static_cast<std::size_t>(std::min<std::uint64_t>(left, maxLength)));
  // The file may have grown meanwhile; what was sized is what is read.
  out.resize(readInto(offset, out));
  return out;
}

void RandomAccessFile::writeAll(ByteView bytes, std::uint64_t offset) const {
  const int fd = descriptor();
  const off_t start = randomAccessOffset(offset, bytes.size());
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, start + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throwRandomAccessErrno(errno);
    }
    // A write that takes nothing without an error would loop for ever.
    if (n == 0) throwRandomAccessErrno(EIO);
    done += static_cast<std::size_t>(n);
  }
}

void RandomAccessFile::truncate(std::uint64_t length) const {
  const int fd = descriptor();
  const off_t to = randomAccessOffset(length, 0);
  int rc;
  do {
    rc = ::ftruncate(fd, to);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) throwRandomAccessErrno(errno);
}

void RandomAccessFile::synchronize() const {
  if (::fdatasync(descriptor()) != 0) throwRandomAccessErrno(errno);
}

void RandomAccessFile::close() {
  if (fd_ < 0) return;
  // Linux releases the descriptor even when close reports an error, so it
  // is never closed twice (and never retried on EINTR).
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && errno != EINTR) throwRandomAccessErrno(errno);
}

}  // namespace platform::foundation
