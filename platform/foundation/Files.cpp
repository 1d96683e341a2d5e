#include "platform/foundation/Files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/foundation/Uuid.hpp"

namespace platform::foundation {

namespace {

[[noreturn]] void throwErrno() { throw PosixError::fromErrno(errno); }

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::optional<Bytes> readFile(const std::filesystem::path& path, std::size_t limit) {
  Fd f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throwErrno();
  }
  Bytes out;
  std::uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throwErrno();
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > limit) throw PosixError(PosixErrorCode::efbig);
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

std::optional<Date> creationDate(const std::filesystem::path& path) {
  struct statx status {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &status) != 0) return std::nullopt;
  if (!(status.stx_mask & (STATX_BTIME | STATX_MTIME))) return std::nullopt;
  const statx_timestamp& time = (status.stx_mask & STATX_BTIME) ? status.stx_btime : status.stx_mtime;
  return Date::fromTimeIntervalSince1970(static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9);
}

std::optional<Bytes> readFile(const std::filesystem::path& path) {
  return readFile(path, static_cast<std::size_t>(-1));
}

std::optional<Bytes> readRegularFile(const std::filesystem::path& path, std::size_t limit) {
  // Look before opening: opening a device can act on it, and a FIFO blocks.
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) throwErrno();
  if (!S_ISREG(before.st_mode) || static_cast<std::uint64_t>(before.st_size) > limit) return std::nullopt;
  Fd f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (f.fd < 0) throwErrno();
  // The path may have been replaced between the look and the open.
  struct stat opened {};
  if (::fstat(f.fd, &opened) != 0) throwErrno();
  if (!S_ISREG(opened.st_mode)) return std::nullopt;
  Bytes out(std::min<std::uint64_t>(static_cast<std::uint64_t>(opened.st_size), limit));
  const std::size_t pastLimit = limit < SIZE_MAX ? limit + 1 : limit;
  std::size_t filled = 0;
  for (;;) {
    if (filled == out.size()) {
      // The file may have grown since fstat: read on, one chunk past the limit at most.
      if (out.size() > limit) return std::nullopt;
      out.resize(std::min<std::size_t>(out.size() + 65536, pastLimit));
      if (filled == out.size()) return std::nullopt;
    }
    ssize_t n = ::read(f.fd, out.data() + filled, out.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      throwErrno();
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled > limit) return std::nullopt;
  out.resize(filled);
  return out;
}

static void writeAll(int fd, ByteView content) {
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throwErrno();
    }
    done += static_cast<std::size_t>(n);
  }
}

namespace {

/// Writes a fresh temporary file in the directory, syncs it and renames it
/// over `name`, then syncs the directory.
void replaceFileAt(int directory, const std::string& name, ByteView content, unsigned mode) {
  const auto temp = "." + UUID::random().lowercasedString() + ".tmp";
  Fd f;
  f.fd = ::openat(directory, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (f.fd < 0) throwErrno();
  try {
    if (::fchmod(f.fd, mode) != 0) throwErrno();
    writeAll(f.fd, content);
    if (::fsync(f.fd) != 0) throwErrno();
    int fd = f.fd;
    f.fd = -1;
    if (::close(fd) != 0) throwErrno();
    if (::renameat(directory, temp.c_str(), directory, name.c_str()) != 0) throwErrno();
  } catch (...) {
    ::unlinkat(directory, temp.c_str(), 0);
    throw;
  }
  ::fsync(directory);
}

bool isPrivateDirectory(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) throwErrno();
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

void writeFileAtomically(const std::filesystem::path& path, ByteView content, unsigned mode) {
  auto dir = path.parent_path();
  if (dir.empty()) dir = ".";
  Fd d;
  d.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d.fd < 0) throwErrno();
  replaceFileAt(d.fd, path.filename().string(), content, mode);
}

DirectoryHandle DirectoryHandle::open(const std::filesystem::path& path, bool requirePrivate) {
  DirectoryHandle handle(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (handle.fd_ < 0) throwErrno();
  if (requirePrivate && !isPrivateDirectory(handle.fd_)) throw PosixError(PosixErrorCode::eacces);
  return handle;
}

DirectoryHandle DirectoryHandle::privateChild(const std::string& name) const {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    throw PosixError(PosixErrorCode::einval);
  }
  if (::mkdirat(fd_, name.c_str(), 0700) != 0 && errno != EEXIST) throwErrno();
  DirectoryHandle child(::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (child.fd_ < 0) throwErrno();
  if (!isPrivateDirectory(child.fd_)) throw PosixError(PosixErrorCode::eacces);
  return child;
}

void DirectoryHandle::writeFileAtomically(const std::string& name, ByteView content, unsigned mode) const {
  replaceFileAt(fd_, name, content, mode);
}

DirectoryHandle::DirectoryHandle(DirectoryHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

DirectoryHandle& DirectoryHandle::operator=(DirectoryHandle&& other) noexcept {
  std::swap(fd_, other.fd_);
  return *this;
}

DirectoryHandle::~DirectoryHandle() {
  if (fd_ >= 0) ::close(fd_);
}

void createDirectories(const std::filesystem::path& path, unsigned mode) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) throw PosixError::fromErrno(ec.value());
  if (::chmod(path.c_str(), mode) != 0) throwErrno();
}

void removeFile(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) throwErrno();
}

FileLock::FileLock(const std::filesystem::path& lockPath) {
  fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) throwErrno();
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int e = errno;
    ::close(fd_);
    fd_ = -1;
    throw PosixError::fromErrno(e);
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
}

std::filesystem::path lockPathFor(const std::filesystem::path& path) {
  auto p = path;
  p += ".lock";
  return p;
}

}  // namespace platform::foundation
