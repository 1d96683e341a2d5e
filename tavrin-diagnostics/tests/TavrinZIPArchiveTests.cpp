#include "tavrin-diagnostics/TavrinZIPArchive.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>

#include "platform/foundation/ByteCoding.hpp"
#include "platform/foundation/PosixErrorCode.hpp"
#include "tavrin-diagnostics/TavrinLogArchiver.hpp"
#include "tavrin-diagnostics/tests/ArchiveTestSupport.hpp"

namespace tavrin::diagnostics {

void PrintTo(const TavrinZIPArchiveError& error, std::ostream* out) {
  *out << "TavrinZIPArchiveError(" << static_cast<int>(error.kind()) << ", method " << error.method() << ", status "
       << error.zlibStatus() << ", expected " << error.expected() << ", actual " << error.actual() << ")";
}

namespace {

namespace fd = platform::foundation;
using fd::Bytes;
using ZIPErrorKind = TavrinZIPArchiveError::Kind;
using Limits = TavrinZIPArchiveLimits;
using testing::TemporaryDirectory;

Bytes textBytes(std::string_view text) { return fd::utf8Bytes(text); }

/// The error a call throws, or no value when it returns.
std::optional<TavrinZIPArchiveError> errorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const TavrinZIPArchiveError& error) {
    return error;
  }
  return std::nullopt;
}

std::optional<ZIPErrorKind> kindOf(const std::function<void()>& call) {
  auto error = errorOf(call);
  return error ? std::optional(error->kind()) : std::nullopt;
}

void put32(Bytes& archive, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) archive[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
void put16(Bytes& archive, std::size_t at, std::uint16_t value) {
  archive[at] = static_cast<std::uint8_t>(value);
  archive[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

TEST(TavrinZIPArchiveTests, WrittenEntriesReadBack) {
  const std::vector<TavrinZIPArchiveEntry> entries{
      {"a.txt", "hello"}, {"dir/b.bin", Bytes{0, 1, 2, 255}}, {"empty", ""}, {"a.txt", "duplicate"}};
  const auto archive = TavrinZIPArchive::archiveData(entries);
  EXPECT_EQ(TavrinZIPArchive::readEntries(archive), entries);
  EXPECT_TRUE(TavrinZIPArchive::readEntries(TavrinZIPArchive::archiveData({})).empty());
  EXPECT_EQ(kindOf([] { (void)TavrinZIPArchive::readEntries(Bytes(21, 0)); }), ZIPErrorKind::invalidArchive);
  EXPECT_EQ(Limits::supportArchive, (Limits{26'214'400, 4096, 33'554'432, 134'217'728}));
}

TEST(TavrinZIPArchiveTests, WriterChecksNamesAndLimitsBeforeCompressing) {
  const Limits small{1000, 2, 10, 15};
  struct Row {
    const char* name;
    std::vector<TavrinZIPArchiveEntry> entries;
    Limits limits;
    std::optional<ZIPErrorKind> expected;
  } rows[] = {
      {"empty name", {{"", "x"}}, Limits::supportArchive, ZIPErrorKind::invalidEntryName},
      {"name of 65,536 bytes", {{std::string(65'536, 'n'), "x"}}, Limits::supportArchive, ZIPErrorKind::invalidEntryName},
      {"name of 65,535 bytes", {{std::string(65'535, 'n'), "x"}}, Limits::supportArchive, std::nullopt},
      {"traversal", {{"../x", "x"}}, Limits::supportArchive, ZIPErrorKind::invalidEntryName},
      {"inner traversal", {{"a/../../x", "x"}}, Limits::supportArchive, ZIPErrorKind::invalidEntryName},
      {"absolute", {{"/etc/x", "x"}}, Limits::supportArchive, ZIPErrorKind::invalidEntryName},
      {"NUL", {{std::string("a\0b", 3), "x"}}, Limits::supportArchive, ZIPErrorKind::invalidEntryName},
      {"not UTF-8", {{"\xFF", "x"}}, Limits::supportArchive, ZIPErrorKind::invalidEntryName},
      {"dots inside a name are fine", {{"a..b/..c/x..", "x"}}, Limits::supportArchive, std::nullopt},
      {"too many entries", {{"a", "1"}, {"b", "2"}, {"c", "3"}}, small, ZIPErrorKind::resourceLimitExceeded},
      {"an entry too large", {{"a", "12345678901"}}, small, ZIPErrorKind::resourceLimitExceeded},
      {"too much in all", {{"a", "1234567890"}, {"b", "123456"}}, small, ZIPErrorKind::resourceLimitExceeded},
      {"archive too large", {{"a", "x"}}, Limits{50, 2, 10, 15}, ZIPErrorKind::resourceLimitExceeded},
      {"within every limit", {{"a", "1234567890"}, {"b", "12345"}}, small, std::nullopt},
      {"a negative limit, even with nothing", {}, Limits{-1, 0, 0, 0}, ZIPErrorKind::resourceLimitExceeded},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(kindOf([&] { (void)TavrinZIPArchive::archiveData(row.entries, row.limits); }), row.expected);
  }
  for (const Limits negative : {Limits{0, -1, 0, 0}, Limits{0, 0, -1, 0}, Limits{0, 0, 0, -1}}) {
    EXPECT_EQ(kindOf([&] { (void)TavrinZIPArchive::readEntries(TavrinZIPArchive::archiveData({})); }), std::nullopt);
    EXPECT_EQ(kindOf([&] { (void)TavrinZIPArchive::readEntries(Bytes(22, 0), negative); }), ZIPErrorKind::resourceLimitExceeded);
  }
}

TEST(TavrinZIPArchiveTests, EndRecordIsFoundWithinTheRoomOfAComment) {
  auto archive = TavrinZIPArchive::archiveData({{"a", "x"}});
  const std::size_t end = archive.size() - 22;
  auto commented = archive;
  put16(commented, end + 20, 65'535);
  commented.insert(commented.end(), 65'535, 'c');
  EXPECT_EQ(TavrinZIPArchive::readEntries(commented).size(), 1u);
  commented.push_back('c');
  EXPECT_EQ(kindOf([&] { (void)TavrinZIPArchive::readEntries(commented); }), ZIPErrorKind::invalidArchive);
}

TEST(TavrinZIPArchiveTests, ReaderChecksEveryFieldItUses) {
  const auto text = textBytes(std::string(300, 'a') + "tail");
  const auto archive = TavrinZIPArchive::archiveData({{"a.txt", text}});
  const std::size_t localName = 30;
  const std::size_t central = archive.size() - 22 - 46 - 5;
  const std::size_t end = archive.size() - 22;
  struct Row {
    const char* name;
    std::function<void(Bytes&)> change;
    std::optional<TavrinZIPArchiveError> expected;
  } rows[] = {
      {"encrypted", [&](Bytes& a) { put16(a, central + 8, 1); }, TavrinZIPArchiveError::encryptedEntryUnsupported()},
      {"method 12", [&](Bytes& a) { put16(a, central + 10, 12); }, TavrinZIPArchiveError::unsupportedCompressionMethod(12)},
      {"method 9", [&](Bytes& a) { put16(a, central + 10, 9); }, TavrinZIPArchiveError::unsupportedCompressionMethod(9)},
      {"wrong CRC", [&](Bytes& a) { put32(a, central + 16, 1); }, TavrinZIPArchiveError::invalidArchive()},
      {"declares more than it expands to", [&](Bytes& a) { put32(a, central + 24, 305); },
       TavrinZIPArchiveError::decompressedSizeMismatch(305, 304)},
      {"expands to more than declared", [&](Bytes& a) { put32(a, central + 24, 303); },
       TavrinZIPArchiveError::decompressionFailed(-5)},
      {"local flags differ", [&](Bytes& a) { put16(a, 6, 0x0800); }, TavrinZIPArchiveError::invalidArchive()},
      {"local method differs", [&](Bytes& a) { put16(a, 8, 0); }, TavrinZIPArchiveError::invalidArchive()},
      {"local name differs", [&](Bytes& a) { a[localName] = 'b'; }, TavrinZIPArchiveError::invalidArchive()},
      {"local sizes are never read", [&](Bytes& a) { put32(a, 18, 0); put32(a, 22, 0); put32(a, 14, 0); }, std::nullopt},
      {"central signature", [&](Bytes& a) { a[central] = 0; }, TavrinZIPArchiveError::invalidArchive()},
      {"local offset beyond the archive", [&](Bytes& a) { put32(a, central + 42, 100'000); },
       TavrinZIPArchiveError::invalidArchive()},
      {"name running past the directory", [&](Bytes& a) { put16(a, central + 28, 6); }, TavrinZIPArchiveError::invalidArchive()},
      {"an empty name", [&](Bytes& a) { put16(a, central + 28, 0); put16(a, central + 32, 5); },
       TavrinZIPArchiveError::invalidEntryName()},
      {"a disk number", [&](Bytes& a) { put16(a, end + 4, 1); }, TavrinZIPArchiveError::invalidArchive()},
      {"counts differ", [&](Bytes& a) { put16(a, end + 8, 2); }, TavrinZIPArchiveError::invalidArchive()},
      {"directory size off by one", [&](Bytes& a) { put32(a, end + 12, 50); }, TavrinZIPArchiveError::invalidArchive()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto changed = archive;
    row.change(changed);
    EXPECT_EQ(errorOf([&] { (void)TavrinZIPArchive::readEntries(changed); }), row.expected);
  }
}

TEST(TavrinZIPArchiveTests, Zip64MarkersAreRefusedAfterTheLimitChecksOfTheirStep) {
  const auto archive = TavrinZIPArchive::archiveData({{"a.txt", std::string(300, 'a')}});
  const std::size_t central = archive.size() - 22 - 46 - 5;
  const std::size_t end = archive.size() - 22;
  const auto size = static_cast<std::int64_t>(archive.size());
  // Limits that a count of 65,535 and an entry of 0xFFFFFFFF bytes pass.
  const Limits roomy{size, 70'000, std::int64_t{1} << 33, std::int64_t{1} << 34};
  const auto count = [&](Bytes& a) {
    put16(a, end + 8, 0xFFFF);
    put16(a, end + 10, 0xFFFF);
  };
  const auto sizes = [&](Bytes& a) {
    put32(a, central + 20, 0xFFFFFFFF);
    put32(a, central + 24, 0xFFFFFFFF);
  };
  struct Row {
    const char* name;
    std::function<void(Bytes&)> change;
    Limits limits;
    ZIPErrorKind expected;
  } rows[] = {
      {"65,535 records over the count limit", count, Limits::supportArchive, ZIPErrorKind::resourceLimitExceeded},
      {"65,535 records within the count limit", count, roomy, ZIPErrorKind::invalidArchive},
      {"an entry of 0xFFFFFFFF bytes over the entry limit", sizes, Limits::supportArchive,
       ZIPErrorKind::resourceLimitExceeded},
      {"an entry of 0xFFFFFFFF bytes over the expanded limit", sizes, Limits{size, 10, std::int64_t{1} << 33, 1000},
       ZIPErrorKind::resourceLimitExceeded},
      {"an entry of 0xFFFFFFFF bytes within the limits", sizes, roomy, ZIPErrorKind::invalidArchive},
      {"a stored entry of 0xFFFFFFFF bytes",
       [&](Bytes& a) {
         sizes(a);
         put16(a, central + 10, 0);
         put16(a, 8, 0);
       },
       Limits::supportArchive, ZIPErrorKind::resourceLimitExceeded},
      {"a compressed size alone", [&](Bytes& a) { put32(a, central + 20, 0xFFFFFFFF); }, Limits::supportArchive,
       ZIPErrorKind::invalidArchive},
      {"a local header offset", [&](Bytes& a) { put32(a, central + 42, 0xFFFFFFFF); }, Limits::supportArchive,
       ZIPErrorKind::invalidArchive},
      {"a directory offset", [&](Bytes& a) { put32(a, end + 16, 0xFFFFFFFF); }, roomy, ZIPErrorKind::invalidArchive},
      {"a directory size", [&](Bytes& a) { put32(a, end + 12, 0xFFFFFFFF); }, roomy, ZIPErrorKind::invalidArchive},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto changed = archive;
    row.change(changed);
    EXPECT_EQ(kindOf([&] { (void)TavrinZIPArchive::readEntries(changed, row.limits); }), row.expected);
  }
}

TEST(TavrinZIPArchiveTests, LimitsApplyWhileTheDirectoryIsWalked) {
  const auto archive = TavrinZIPArchive::archiveData({{"a", std::string(100, 'x')}, {"dir/", ""}, {"b", "y"}});
  const auto read = TavrinZIPArchive::readEntries(archive);
  ASSERT_EQ(read.size(), 2u);  // the directory entry is left out
  EXPECT_EQ(read[1].name, "b");
  const auto size = static_cast<std::int64_t>(archive.size());
  EXPECT_EQ(kindOf([&] { (void)TavrinZIPArchive::readEntries(archive, Limits{size, 2, 100, 1000}); }),
            ZIPErrorKind::resourceLimitExceeded);  // the directory entry counts
  EXPECT_EQ(kindOf([&] { (void)TavrinZIPArchive::readEntries(archive, Limits{size, 3, 99, 1000}); }),
            ZIPErrorKind::resourceLimitExceeded);
  EXPECT_EQ(kindOf([&] { (void)TavrinZIPArchive::readEntries(archive, Limits{size, 3, 100, 100}); }),
            ZIPErrorKind::resourceLimitExceeded);
  EXPECT_EQ(kindOf([&] { (void)TavrinZIPArchive::readEntries(archive, Limits{size - 1, 3, 100, 101}); }),
            ZIPErrorKind::resourceLimitExceeded);
  EXPECT_EQ(kindOf([&] { (void)TavrinZIPArchive::readEntries(archive, Limits{size, 3, 100, 101}); }), std::nullopt);
}

TEST(TavrinZIPArchiveTests, InflatesIntoExactlyTheDeclaredSize) {
  const auto data = textBytes("abcabcabcabc");
  const auto compressed = TavrinLogArchiver::deflatedData(data);
  EXPECT_EQ(TavrinZIPArchive::inflatedData(compressed, 12), data);
  EXPECT_EQ(errorOf([&] { (void)TavrinZIPArchive::inflatedData(compressed, 13); }),
            TavrinZIPArchiveError::decompressedSizeMismatch(13, 12));
  EXPECT_EQ(errorOf([&] { (void)TavrinZIPArchive::inflatedData(compressed, 11); }),
            TavrinZIPArchiveError::decompressionFailed(-5));
  EXPECT_EQ(kindOf([&] { (void)TavrinZIPArchive::inflatedData(Bytes{0xFF, 0xFF}, 4); }), ZIPErrorKind::decompressionFailed);
  EXPECT_EQ(TavrinZIPArchive::inflatedData(Bytes{0x03, 0x00}, 0), Bytes{});
}

TEST(TavrinZIPArchiveTests, FilesAreReadWithABoundedReadOfARegularFile) {
  TemporaryDirectory dir;
  const auto path = dir.path() / "a.zip";
  const std::vector<TavrinZIPArchiveEntry> entries{{"a", "x"}};
  TavrinZIPArchive::write(entries, path);
  EXPECT_EQ(TavrinZIPArchive::readEntries(path), entries);
  const auto size = static_cast<std::int64_t>(std::filesystem::file_size(path));
  EXPECT_EQ(kindOf([&] { (void)TavrinZIPArchive::readEntries(path, Limits{size - 1, 10, 10, 10}); }),
            ZIPErrorKind::resourceLimitExceeded);
  EXPECT_EQ(kindOf([&] { (void)TavrinZIPArchive::readEntries(path, Limits{size, 10, 10, -1}); }),
            ZIPErrorKind::resourceLimitExceeded);
  const auto fifo = dir.path() / "pipe.zip";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(kindOf([&] { (void)TavrinZIPArchive::readEntries(fifo); }), ZIPErrorKind::resourceLimitExceeded);
  EXPECT_THROW((void)TavrinZIPArchive::readEntries(dir.path() / "missing.zip"), fd::PosixError);
  // Nothing is written when building fails.
  EXPECT_THROW(TavrinZIPArchive::write({{"../x", "y"}}, dir.path() / "bad.zip"), TavrinZIPArchiveError);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "bad.zip"));
}

// ---------------------------------------------------------------------------
// Archives made by other tools

class ForeignArchiveTests : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::haveProgram("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
    const auto made = testing::run("/usr/bin/python3 " + testing::quoted(testing::pythonScripts() / "zip_fixtures.py") +
                                   " " + testing::quoted(dir_.path()));
    ASSERT_EQ(made.exitCode, 0) << made.output;
  }
  std::vector<TavrinZIPArchiveEntry> read(const char* fixture, const Limits& limits = Limits::supportArchive) {
    return TavrinZIPArchive::readEntries(dir_.path() / (std::string(fixture) + ".zip"), limits);
  }
  TemporaryDirectory dir_;
};

TEST_F(ForeignArchiveTests, HandMadeFixtures) {
  std::string text;
  for (int i = 0; i < 20; ++i) text += "hello, support archive\n";
  const auto length = static_cast<std::int64_t>(text.size());
  using E = TavrinZIPArchiveError;
  const std::map<std::string, std::optional<E>> expected{
      {"valid", std::nullopt},
      {"traversal", E::invalidEntryName()},
      {"traversal-inner", E::invalidEntryName()},
      {"traversal-backslash", E::invalidEntryName()},
      {"absolute", E::invalidEntryName()},
      {"nul-in-name", E::invalidEntryName()},
      {"empty-name", E::invalidEntryName()},
      {"not-utf8-name", E::invalidEntryName()},
      {"wrong-crc", E::invalidArchive()},
      {"size-says-more", E::decompressedSizeMismatch(length + 5, length)},
      {"size-says-less", E::decompressionFailed(-5)},
      {"compressed-size-past-end", E::invalidArchive()},
      {"stored-sizes-differ", E::invalidArchive()},
      {"overlapping", std::nullopt},
      {"local-name-differs", E::invalidArchive()},
      {"local-flags-differ", E::invalidArchive()},
      {"local-method-differs", E::invalidArchive()},
      {"local-offset-wrong", E::invalidArchive()},
      {"zip64-sizes", E::resourceLimitExceeded()},
      {"zip64-offset", E::invalidArchive()},
      {"zip64-count", E::resourceLimitExceeded()},
      {"zip64-directory", E::invalidArchive()},
      {"counts-differ", E::invalidArchive()},
      {"directory-misplaced", E::invalidArchive()},
      {"encrypted", E::encryptedEntryUnsupported()},
      {"method-12", E::unsupportedCompressionMethod(12)},
      {"comment-65535", std::nullopt},
  };
  std::size_t files = 0;
  for (const auto& file : std::filesystem::directory_iterator(dir_.path())) {
    ++files;
    const auto name = file.path().stem().string();
    SCOPED_TRACE(name);
    ASSERT_TRUE(expected.count(name));
    EXPECT_EQ(errorOf([&] { (void)read(name.c_str()); }), expected.at(name));
  }
  EXPECT_EQ(files, expected.size());

  const auto valid = read("valid");
  ASSERT_EQ(valid.size(), 2u);
  EXPECT_EQ(valid[0], TavrinZIPArchiveEntry("a.txt", text));
  EXPECT_EQ(valid[1], TavrinZIPArchiveEntry("dir/b.txt", "bee"));
  // Two records over one entry read twice, and the expanded limit bounds them.
  EXPECT_EQ(read("overlapping").size(), 2u);
  EXPECT_EQ(kindOf([&] { (void)read("overlapping", Limits{1 << 20, 10, 1 << 20, length * 2 - 1}); }),
            ZIPErrorKind::resourceLimitExceeded);
}

TEST_F(ForeignArchiveTests, ArchivesMadeByZip) {
  if (!testing::haveProgram("/usr/bin/zip")) GTEST_SKIP() << "no /usr/bin/zip";
  const auto& d = dir_.path();
  std::filesystem::create_directories(d / "tree" / "logs" / "empty");
  std::string log;
  for (int i = 0; i < 3000; ++i) log += "line " + std::to_string(i) + "\n";
  testing::writeBytes(d / "tree" / "logs" / "session.log", textBytes(log));
  testing::writeBytes(d / "tree" / "notes.txt", textBytes("notes\n"));
  const auto zip = [&](const std::string& arguments) {
    const auto result = testing::run("cd " + testing::quoted(d / "tree") + " && /usr/bin/zip -q " + arguments);
    ASSERT_EQ(result.exitCode, 0) << result.output;
  };
  zip("-0 ../stored.zip notes.txt logs/session.log");
  zip("-r ../tree.zip .");
  zip("-Z bzip2 ../bzip2.zip logs/session.log");
  zip("-P secret ../encrypted.zip notes.txt");
  const auto piped = testing::run("seq 1 2000 | /usr/bin/zip -q - - | cat > " + testing::quoted(d / "piped.zip"));
  ASSERT_EQ(piped.exitCode, 0) << piped.output;
  // Written to a file, zip adds a ZIP64 end record for standard input.
  const auto zip64 = testing::run("seq 1 20 | /usr/bin/zip -q " + testing::quoted(d / "zip64.zip") + " -");
  ASSERT_EQ(zip64.exitCode, 0) << zip64.output;

  const auto stored = read("stored");
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0], TavrinZIPArchiveEntry("notes.txt", "notes\n"));
  EXPECT_EQ(stored[1], TavrinZIPArchiveEntry("logs/session.log", log));

  std::map<std::string, Bytes> tree;
  for (auto& entry : read("tree")) tree[entry.name] = entry.data;
  EXPECT_EQ(tree.size(), 2u);  // "logs/" and "logs/empty/" are directory entries
  EXPECT_EQ(tree["logs/session.log"], textBytes(log));
  EXPECT_EQ(tree["notes.txt"], textBytes("notes\n"));

  EXPECT_EQ(errorOf([&] { (void)read("bzip2"); }), TavrinZIPArchiveError::unsupportedCompressionMethod(12));
  EXPECT_EQ(kindOf([&] { (void)read("encrypted"); }), ZIPErrorKind::encryptedEntryUnsupported);

  std::string numbers;
  for (int i = 1; i <= 2000; ++i) numbers += std::to_string(i) + "\n";
  const auto fromPipe = read("piped");
  ASSERT_EQ(fromPipe.size(), 1u);
  EXPECT_EQ(fromPipe[0], TavrinZIPArchiveEntry("-", numbers));
  EXPECT_EQ(kindOf([&] { (void)read("zip64"); }), ZIPErrorKind::invalidArchive);
}

}  // namespace
}  // namespace tavrin::diagnostics
