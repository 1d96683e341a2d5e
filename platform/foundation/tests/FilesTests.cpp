#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "platform/foundation/Files.hpp"
#include "platform/foundation/Uuid.hpp"

using namespace platform::foundation;
namespace fs = std::filesystem;

namespace {
struct TempDir {
  fs::path path = fs::temp_directory_path() / ("foundation-" + UUID::random().lowercasedString());
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
};
}  // namespace

TEST(FilesTest, AtomicReplaceWritesContentAndModeAndLeavesNoTemporaries) {
  TempDir dir;
  auto file = dir.path / "record.json";
  EXPECT_FALSE(readFile(file));
  writeFileAtomically(file, utf8Bytes("one"), 0600);
  writeFileAtomically(file, utf8Bytes("two"), 0600);
  EXPECT_EQ(readFile(file), utf8Bytes("two"));
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

TEST(FilesTest, FailedReplaceKeepsTheOldFile) {
  TempDir dir;
  auto file = dir.path / "x";
  writeFileAtomically(file, utf8Bytes("old"));
  EXPECT_THROW(writeFileAtomically(dir.path / "missing-dir" / "x", utf8Bytes("new")), PosixError);
  EXPECT_EQ(readFile(file), utf8Bytes("old"));
}

TEST(FilesTest, ReadLimitIsEnforced) {
  TempDir dir;
  auto file = dir.path / "big";
  writeFileAtomically(file, Bytes(100, 7));
  EXPECT_EQ(readFile(file, 100)->size(), 100u);
  EXPECT_THROW((void)readFile(file, 99), PosixError);
}

TEST(FilesTest, LockSerialisesReadModifyWriteAcrossThreads) {
  TempDir dir;
  auto file = dir.path / "counter";
  writeFileAtomically(file, utf8Bytes("0"));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        FileLock lock(lockPathFor(file));  // a separate open file per holder, as another process would have
        int n = std::stoi(bytesToString(*readFile(file)));
        writeFileAtomically(file, utf8Bytes(std::to_string(n + 1)));
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(bytesToString(*readFile(file)), "200");
}

// The creation date is the birth time where the file system keeps one, and
// the modification time where it does not; moving the modification time back
// shows which of the two this file system gives.
TEST(FilesTest, CreationDateIsTheBirthTimeOrElseTheModificationTime) {
  TempDir dir;
  const auto file = dir.path / "dated.log";
  EXPECT_FALSE(creationDate(file));
  writeFileAtomically(file, utf8Bytes("x"), 0600);
  const double now = Date::now().timeIntervalSince1970();
  const timespec times[2] = {{static_cast<time_t>(now) - 10 * 86400, 0}, {static_cast<time_t>(now) - 10 * 86400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  struct statx status {};
  ASSERT_EQ(::statx(AT_FDCWD, file.c_str(), 0, STATX_BTIME, &status), 0);
  const bool hasBirthTime = (status.stx_mask & STATX_BTIME) != 0;
  const auto created = creationDate(file);
  ASSERT_TRUE(created);
  const double expected = hasBirthTime ? now : now - 10 * 86400;
  EXPECT_NEAR(created->timeIntervalSince1970(), expected, 5.0);
  const auto directory = creationDate(dir.path);
  ASSERT_TRUE(directory);
  EXPECT_NEAR(directory->timeIntervalSince1970(), now, 5.0);
}

TEST(FilesTest, RegularFileReadIsBoundedAndRefusesWhatIsNotARegularFile) {
  TempDir dir;
  auto file = dir.path / "archive";
  writeFileAtomically(file, utf8Bytes("12345"));
  EXPECT_EQ(readRegularFile(file, 5), utf8Bytes("12345"));
  EXPECT_EQ(readRegularFile(file, 4), std::nullopt);
  writeFileAtomically(file, {});
  EXPECT_EQ(readRegularFile(file, 0), Bytes{});

  // A FIFO is refused at once, without waiting for a writer; so is a directory.
  auto fifo = dir.path / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(readRegularFile(fifo, 1 << 20), std::nullopt);
  EXPECT_EQ(readRegularFile(dir.path, 1 << 20), std::nullopt);
  EXPECT_THROW((void)readRegularFile(dir.path / "missing", 10), PosixError);
}

TEST(FilesTest, DirectoryHandleWalksOnlyPrivateDirectoriesAndNeverThroughLinks) {
  TempDir dir;
  TempDir elsewhere;
  ::chmod(dir.path.c_str(), 0700);
  const auto expectCode = [](PosixErrorCode code, const std::function<void()>& work) {
    try {
      work();
      ADD_FAILURE() << "no error";
    } catch (const PosixError& e) {
      EXPECT_EQ(e.code(), static_cast<std::int64_t>(code)) << e.what();
    }
  };
  auto leaf = DirectoryHandle::open(dir.path, true).privateChild("a").privateChild("b");
  leaf.writeFileAtomically("f", utf8Bytes("one"));
  leaf.writeFileAtomically("f", utf8Bytes("two"));
  EXPECT_EQ(readFile(dir.path / "a" / "b" / "f"), utf8Bytes("two"));
  struct stat st {};
  ASSERT_EQ(::stat((dir.path / "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path / "a" / "b"), fs::directory_iterator()), 1);

  fs::create_directory_symlink(elsewhere.path, dir.path / "link");
  fs::create_directory(dir.path / "open");
  ::chmod((dir.path / "open").c_str(), 0755);
  const auto root = DirectoryHandle::open(dir.path, false);
  expectCode(PosixErrorCode::enotdir, [&] { (void)root.privateChild("link"); });  // O_NOFOLLOW with O_DIRECTORY
  expectCode(PosixErrorCode::eacces, [&] { (void)root.privateChild("open"); });
  expectCode(PosixErrorCode::einval, [&] { (void)root.privateChild(".."); });
  expectCode(PosixErrorCode::eacces, [&] { (void)DirectoryHandle::open(dir.path / "open", true); });
  (void)DirectoryHandle::open(dir.path / "open", false);
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere.path), fs::directory_iterator()), 0);
}
