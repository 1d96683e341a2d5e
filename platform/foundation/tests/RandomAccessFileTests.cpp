#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>

#include "platform/foundation/Files.hpp"
#include "platform/foundation/PosixErrorCode.hpp"
#include "platform/foundation/RandomAccessFile.hpp"
#include "platform/foundation/Uuid.hpp"

using platform::foundation::Bytes;
using platform::foundation::PosixError;
using platform::foundation::PosixErrorCode;
using platform::foundation::RandomAccessFile;
using platform::foundation::readFile;
using platform::foundation::UUID;
namespace fs = std::filesystem;

namespace {

struct RandomAccessDir {
  fs::path path = fs::temp_directory_path() / ("random-access-" + UUID::random().lowercasedString());
  RandomAccessDir() { fs::create_directories(path); }
  ~RandomAccessDir() { fs::remove_all(path); }
};

Bytes patternBytes(std::size_t count, std::uint8_t seed) {
  Bytes out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 7);
  return out;
}

PosixErrorCode codeOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const PosixError& error) {
    return error.posixCode();
  }
  ADD_FAILURE() << "no PosixError";
  return PosixErrorCode::eio;
}

}  // namespace

TEST(RandomAccessFileTest, WritesAndReadsAtOffsetsAndKeepsExistingContent) {
  RandomAccessDir dir;
  const auto path = dir.path / "object";
  {
    auto file = RandomAccessFile::open(path, RandomAccessFile::Mode::readWriteCreate);
    EXPECT_EQ(file.size(), 0u);
    file.writeAll(patternBytes(100, 1), 0);
    EXPECT_EQ(file.size(), 100u);
  }
  // Reopening for writing keeps the 100 bytes until a truncate.
  auto file = RandomAccessFile::open(path, RandomAccessFile::Mode::readWriteCreate);
  EXPECT_EQ(file.size(), 100u);
  file.truncate(40);
  file.writeAll(patternBytes(60, 9), 40);
  Bytes expected = patternBytes(40, 1);
  const Bytes tail = patternBytes(60, 9);
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(readFile(path), expected);

  EXPECT_EQ(file.read(0, 1000), expected) << "a read past the end returns what is there";
  EXPECT_EQ(file.read(90, 20), Bytes(expected.begin() + 90, expected.end()));
  EXPECT_TRUE(file.read(100, 20).empty());
  EXPECT_TRUE(file.read(1ull << 62, 20).empty());
  EXPECT_TRUE(file.read(std::numeric_limits<std::uint64_t>::max(), 20).empty());

  // A write past the end leaves a hole that reads as zeros.
  file.writeAll(patternBytes(1, 3), 200);
  EXPECT_EQ(file.size(), 201u);
  EXPECT_EQ(file.read(150, 1), Bytes{0});
}

TEST(RandomAccessFileTest, OpensCloseOnExecAndClosesOnceWhateverIsCalled) {
  RandomAccessDir dir;
  auto file = RandomAccessFile::open(dir.path / "f", RandomAccessFile::Mode::readWriteCreate, 0600);
  EXPECT_TRUE(fs::exists(dir.path / "f"));
  EXPECT_EQ(fs::status(dir.path / "f").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // The descriptor is the newest one this process opened.
  const int probe = ::dup(0);
  ASSERT_GE(probe, 0);
  ::close(probe);
  bool sawCloseOnExec = false;
  for (int fd = 3; fd < probe + 64; ++fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0) continue;
    struct stat a {
    }, b{};
    if (::fstat(fd, &a) == 0 && ::stat((dir.path / "f").c_str(), &b) == 0 && a.st_ino == b.st_ino) {
      sawCloseOnExec = (flags & FD_CLOEXEC) != 0;
    }
  }
  EXPECT_TRUE(sawCloseOnExec);
  file.close();
  file.close();
  EXPECT_FALSE(file.isOpen());
  EXPECT_EQ(codeOf([&] { (void)file.read(0, 1); }), PosixErrorCode::ebadf);
  EXPECT_EQ(codeOf([&] { file.writeAll(patternBytes(1, 0), 0); }), PosixErrorCode::ebadf);
  RandomAccessFile moved = std::move(file);
  EXPECT_FALSE(moved.isOpen());
}

TEST(RandomAccessFileTest, ReportsTheSystemsErrorsAsPosixErrors) {
  RandomAccessDir dir;
  EXPECT_EQ(codeOf([&] { (void)RandomAccessFile::open(dir.path / "missing", RandomAccessFile::Mode::readOnly); }),
            PosixErrorCode::enoent);
  EXPECT_EQ(
      codeOf([&] { (void)RandomAccessFile::open(dir.path / "no" / "dir", RandomAccessFile::Mode::readWriteCreate); }),
      PosixErrorCode::enoent);
  // /dev/full refuses every write with ENOSPC, as a full disk does.
  auto full = RandomAccessFile::open("/dev/full", RandomAccessFile::Mode::readWriteCreate);
  EXPECT_EQ(codeOf([&] { full.writeAll(patternBytes(10, 0), 0); }), PosixErrorCode::enospc);
  // An offset that the system's file offsets cannot hold is too large a file.
  auto file = RandomAccessFile::open(dir.path / "big", RandomAccessFile::Mode::readWriteCreate);
  EXPECT_EQ(codeOf([&] { file.writeAll(patternBytes(10, 0), std::numeric_limits<std::uint64_t>::max() - 4); }),
            PosixErrorCode::efbig);
  EXPECT_EQ(codeOf([&] { file.truncate(std::numeric_limits<std::uint64_t>::max()); }), PosixErrorCode::efbig);
  auto readOnly = RandomAccessFile::open(dir.path / "big", RandomAccessFile::Mode::readOnly);
  EXPECT_EQ(codeOf([&] { readOnly.writeAll(patternBytes(1, 0), 0); }), PosixErrorCode::ebadf);
}

TEST(RandomAccessFileTest, AWritePastTheProcessFileSizeLimitFailsWithEFBIG) {
  RandomAccessDir dir;
  const auto path = dir.path / "limited";
  // CTest runs each test in a process of its own, so the limit is set and
  // put back around the one write, with the signal that would end the process ignored.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* const oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit {
    4096, saved.rlim_max
  };
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  auto file = RandomAccessFile::open(path, RandomAccessFile::Mode::readWriteCreate);
  const auto code = codeOf([&] { file.writeAll(patternBytes(8192, 0), 0); });
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(code, PosixErrorCode::efbig);
  // The bytes that fitted below the limit stay written.
  EXPECT_EQ(file.size(), 4096u);
}

TEST(RandomAccessFileTest, OpensInADirectoryOnlyOneComponentAndNeverThroughALink) {
  RandomAccessDir dir;
  fs::create_directories(dir.path / "inside");
  for (const char* bad : {"", ".", "..", "../x", "a/b", "/abs"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(codeOf([&] {
                (void)RandomAccessFile::openInDirectory(dir.path / "inside", bad,
                                                        RandomAccessFile::Mode::readWriteCreate);
              }),
              PosixErrorCode::einval);
  }
  fs::create_symlink(dir.path / "target", dir.path / "inside" / "link");
  EXPECT_EQ(codeOf([&] {
              (void)RandomAccessFile::openInDirectory(dir.path / "inside", "link",
                                                      RandomAccessFile::Mode::readWriteCreate);
            }),
            PosixErrorCode::eloop);
  EXPECT_FALSE(fs::exists(dir.path / "target"));
  auto file = RandomAccessFile::openInDirectory(dir.path / "inside", "ok.bin", RandomAccessFile::Mode::readWriteCreate);
  file.writeAll(patternBytes(3, 1), 0);
  EXPECT_EQ(fs::file_size(dir.path / "inside" / "ok.bin"), 3u);
}
