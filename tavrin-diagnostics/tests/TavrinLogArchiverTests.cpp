#include "tavrin-diagnostics/TavrinLogArchiver.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <ctime>
#include <random>

#include "platform/foundation/ByteCoding.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/foundation/PosixErrorCode.hpp"
#include "platform/foundation/Utf8.hpp"
#include "tavrin-diagnostics/TavrinZIPArchive.hpp"
#include "tavrin-diagnostics/detail/RawDeflate.hpp"
#include "tavrin-diagnostics/tests/ArchiveTestSupport.hpp"

namespace tavrin::diagnostics {
namespace {

namespace fd = platform::foundation;
namespace archiver = TavrinLogArchiver;
using fd::Bytes;
using testing::TemporaryDirectory;

Bytes bytes(std::string_view text) { return fd::utf8Bytes(text); }
std::string text(fd::ByteView data) { return fd::bytesToString(data); }

std::vector<std::string> numberedLines(int count) {
  std::vector<std::string> lines;
  for (int i = 1; i <= count; ++i) lines.push_back("line " + std::to_string(i));
  return lines;
}

// ---------------------------------------------------------------------------
// Lines, markers and shortening

TEST(TavrinLogArchiverLinesTests, SplitsAtEveryLineBreakByteByByte) {
  struct Row {
    const char* name;
    std::string input;
    std::vector<std::string> lines;
  } rows[] = {
      {"empty text", "", {""}},
      {"final break", "a\n", {"a", ""}},
      {"two breaks", "a\n\nb", {"a", "", "b"}},
      {"CR LF is one break", "a\r\nb\rc", {"a", "b", "c"}},
      {"VT and FF", "a\vb\fc", {"a", "b", "c"}},
      {"NEL, LS and PS", "a\xC2\x85" "b\xE2\x80\xA8" "c\xE2\x80\xA9" "d", {"a", "b", "c", "d"}},
      {"not trimmed", "  a \t\n", {"  a \t", ""}},
      {"invalid UTF-8 kept as it is", "caf\xC3\nna\xEF\xBF", {"caf\xC3", "na\xEF\xBF"}},
      {"a lone lead byte before a break", "\xC2\n\xE2\x80", {"\xC2", "\xE2\x80"}},
      {"other C2 and E2 sequences are text", "\xC2\xA0x\xE2\x80\x94y", {"\xC2\xA0x\xE2\x80\x94y"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(archiver::logLines(bytes(row.input)), row.lines);
  }
}

TEST(TavrinLogArchiverLinesTests, MarkersAndNotice) {
  EXPECT_EQ(archiver::truncationMarker(6, 8'000'000, "Tavrin"),
            "... Tavrin support export trimmed 6 middle log lines to stay under 8 MB compressed ...");
  EXPECT_EQ(archiver::truncationMarker(0, 1500, "Tavrin Host"),
            "... Tavrin Host support export was reduced to fit within 2 KB compressed ...");
  EXPECT_EQ(archiver::truncationMarker(-3, 0, "X"), "... X support export was reduced to fit within Zero KB compressed ...");
  EXPECT_EQ(text(archiver::minimalLogData(26'214'400, "Tavrin")),
            "... Tavrin support export was reduced to fit within 26.2 MB compressed ...\n");
}

TEST(TavrinLogArchiverLinesTests, ShorteningKeepsTheHeadAndTailAroundOneMarker) {
  const auto ten = numberedLines(10);
  const auto marker = [](int removed) { return archiver::truncationMarker(removed, 1000, "L") + "\n"; };
  struct Row {
    std::int64_t keep;
    std::string expected;
  } rows[] = {
      {4, "line 1\nline 2\n" + marker(6) + "line 9\nline 10\n"},
      {0, "line 1\n" + marker(9)},
      {1, "line 1\n" + marker(9)},
      {-7, "line 1\n" + marker(9)},
      {5, "line 1\nline 2\nline 3\n" + marker(5) + "line 9\nline 10\n"},
      {9, "line 1\nline 2\nline 3\nline 4\nline 5\n" + marker(1) + "line 7\nline 8\nline 9\nline 10\n"},
      {10, "line 1\nline 2\nline 3\nline 4\nline 5\nline 6\nline 7\nline 8\nline 9\nline 10\n"},
      {99, "line 1\nline 2\nline 3\nline 4\nline 5\nline 6\nline 7\nline 8\nline 9\nline 10\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.keep);
    EXPECT_EQ(text(archiver::truncatedLogData(ten, row.keep, 1000, "L")), row.expected);
  }
  EXPECT_TRUE(archiver::truncatedLogData({}, 3, 1000, "L").empty());
  EXPECT_TRUE(archiver::encodedLogData({}).empty());
  // Re-encoding changes CR LF to LF and adds an empty last line after a final break.
  EXPECT_EQ(text(archiver::encodedLogData(archiver::logLines(bytes("a\r\nb\r\n")))), "a\nb\n\n");
}

// ---------------------------------------------------------------------------
// The ZIP writer

TEST(TavrinLogArchiverZipTests, EmptyArchiveIsTheEndRecordAlone) {
  const auto zip = archiver::zipArchiveData(std::span<const archiver::ZIPEntryView>());
  EXPECT_EQ(zip, (Bytes{0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(TavrinLogArchiverZipTests, LayoutOfOneEntry) {
  const auto data = bytes("hello hello hello\n");
  const auto zip = archiver::zipArchiveData(data, "a.log");
  const auto compressed = archiver::deflatedData(data);
  fd::ByteReader r(zip);
  EXPECT_EQ(r.u32le(), 0x04034B50u);
  EXPECT_EQ(r.u16le(), 20);
  EXPECT_EQ(r.u16le(), 0);  // flags: an ASCII name
  EXPECT_EQ(r.u16le(), 8);
  (void)r.u16le();
  (void)r.u16le();
  EXPECT_EQ(r.u32le(), archiver::crc32Checksum(data));
  EXPECT_EQ(r.u32le(), compressed.size());
  EXPECT_EQ(r.u32le(), data.size());
  EXPECT_EQ(r.u16le(), 5);
  EXPECT_EQ(r.u16le(), 0);
  EXPECT_EQ(text(r.bytes(5)), "a.log");
  const auto body = r.bytes(compressed.size());
  EXPECT_TRUE(std::equal(body.begin(), body.end(), compressed.begin()));
  EXPECT_EQ(r.u32le(), 0x02014B50u);
  EXPECT_EQ(zip.size(), 30 + 5 + compressed.size() + 46 + 5 + 22);
  EXPECT_EQ(archiver::deflatedData({}), (Bytes{0x03, 0x00}));
  EXPECT_EQ(archiver::crc32Checksum({}), 0u);
  EXPECT_EQ(archiver::crc32Checksum(bytes("123456789")), 0xCBF43926u);
}

TEST(TavrinLogArchiverZipTests, TheUtf8FlagIsSetExactlyForNamesWithHighBytes) {
  const auto data = bytes("x");
  const archiver::ZIPEntryView entries[] = {{"plain.log", data}, {"journ\xC3\xA9" "e.log", data}};
  const auto zip = archiver::zipArchiveData(entries);
  const auto first = archiver::localFileRecord(data, "plain.log");
  const auto second = archiver::localFileRecord(data, "journ\xC3\xA9" "e.log");
  EXPECT_EQ(first.localFile[6] | (first.localFile[7] << 8), 0);
  EXPECT_EQ(second.localFile[6] | (second.localFile[7] << 8), 0x0800);
  const auto central = archiver::centralDirectoryEntry(second, 0);
  EXPECT_EQ(central[8] | (central[9] << 8), 0x0800);
  EXPECT_EQ(archiver::centralDirectoryEntry(first, 0)[8], 0);
  EXPECT_EQ(TavrinZIPArchive::readEntries(zip).at(1).name, "journ\xC3\xA9" "e.log");
}

TEST(TavrinLogArchiverZipTests, Zip64MarkersAreRefusedBeforeCompressing) {
  // 65,535 entries would be read as a ZIP64 count.
  std::vector<archiver::ZIPEntryView> many(65'535, archiver::ZIPEntryView{"a", {}});
  try {
    (void)archiver::zipArchiveData(many);
    FAIL();
  } catch (const LogArchiveError& e) {
    EXPECT_EQ(e.kind(), LogArchiveError::Kind::sizeOverflow);
  }
  // An entry of exactly 0xFFFFFFFF bytes: refused from its size, never read.
  const std::size_t huge = 0xFFFFFFFFull;
  void* region = ::mmap(nullptr, huge, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(region, MAP_FAILED);
  const fd::ByteView view(static_cast<const std::uint8_t*>(region), huge);
  for (auto call : {+[](fd::ByteView v) { (void)archiver::zipArchiveData(v, "big"); },
                    +[](fd::ByteView v) { (void)archiver::localFileRecord(v, "big"); }}) {
    try {
      call(view);
      ADD_FAILURE();
    } catch (const LogArchiveError& e) {
      EXPECT_EQ(e.kind(), LogArchiveError::Kind::sizeOverflow);
    }
  }
  ::munmap(region, huge);
  // A name of 65,536 bytes does not fit its field.
  EXPECT_THROW((void)archiver::zipArchiveData(bytes("x"), std::string(65'536, 'n')), LogArchiveError);
}

TEST(TavrinLogArchiverZipTests, DosTimestampsInSeveralTimeZones) {
  const auto date = [](int y, int mo, int d, int h, int mi, int s) { return archiver::DOSTimestamp{
      static_cast<std::uint16_t>(h * 2048 + mi * 32 + s / 2), static_cast<std::uint16_t>((y - 1980) * 512 + mo * 32 + d)}; };
  const auto newYear = fd::Date::fromTimeIntervalSince1970(1735689600);  // 2025-01-01 00:00:00 UTC
  struct Row {
    const char* zone;
    fd::Date at;
    archiver::DOSTimestamp expected;
  } rows[] = {
      {"UTC", newYear, date(2025, 1, 1, 0, 0, 0)},
      {"Asia/Tokyo", newYear, date(2025, 1, 1, 9, 0, 0)},
      {"America/New_York", newYear, date(2024, 12, 31, 19, 0, 0)},
      {"Asia/Kathmandu", newYear.addingTimeInterval(59), date(2025, 1, 1, 5, 45, 58)},
      {"UTC", fd::Date::fromTimeIntervalSince1970(297'000'000 + 1199), date(1980, 5, 31, 12, 19, 59)},  // 1979-05-31
      {"UTC", fd::Date::fromTimeIntervalSince1970(4'354'819'200.0), date(2107, 12, 31, 23, 59, 58)},  // 2108-01-01
      {"UTC", fd::Date::fromTimeIntervalSince1970(std::nan("")), date(1980, 1, 1, 0, 0, 0)},
  };
  const char* saved = std::getenv("TZ");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.zone);
    ::setenv("TZ", row.zone, 1);
    ::tzset();
    EXPECT_EQ(archiver::dosTimestamp(row.at), row.expected);
  }
  if (saved) ::setenv("TZ", saved, 1);
  else ::unsetenv("TZ");
  ::tzset();
}

// ---------------------------------------------------------------------------
// Fitting, against the plain algorithm that rebuilds the whole ZIP at every probe

std::int64_t zipSize(const std::vector<archiver::ArchiveEntry>& entries) {
  std::vector<archiver::ZIPEntryView> views;
  for (const auto& e : entries) views.push_back({e.name, e.data});
  return static_cast<std::int64_t>(archiver::zipArchiveData(views).size());
}

bool isText(const Bytes& data) { return fd::isValidUtf8(text(data)); }

Bytes plainFittedEntry(std::size_t k, const std::vector<archiver::ArchiveEntry>& entries, std::int64_t budget) {
  const auto& entry = entries[k];
  if (!isText(entry.data)) return entry.data;
  const auto lines = archiver::logLines(entry.data);
  std::int64_t low = 0;
  std::int64_t high = static_cast<std::int64_t>(lines.size());
  std::optional<Bytes> best;
  while (low <= high) {
    const auto mid = (low + high) / 2;
    auto candidate = archiver::truncatedLogData(lines, mid, budget, entry.truncationLabel);
    auto probe = entries;
    probe[k].data = candidate;
    if (zipSize(probe) <= budget) {
      best = std::move(candidate);
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  return best ? *best : archiver::minimalLogData(budget, entry.truncationLabel);
}

std::vector<archiver::ArchiveEntry> plainFittedArchive(std::vector<archiver::ArchiveEntry> entries, std::int64_t budget) {
  if (zipSize(entries) <= budget) return entries;
  for (std::size_t k = entries.size(); k-- > 0;) {
    entries[k].data = plainFittedEntry(k, entries, budget);
    if (zipSize(entries) <= budget) return entries;
    if (entries[k].canDrop) {
      entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(k));
      if (zipSize(entries) <= budget) return entries;
    }
  }
  if (!entries.empty()) entries[0].data = archiver::minimalLogData(budget, entries[0].truncationLabel);
  return entries;
}

std::string randomLog(std::mt19937& random, int lines) {
  static const char* words[] = {"stream", "frame", "decoded", "keyframe", "latency", "host", "client",
                                "caf\xC3\xA9", "\xE2\x86\x92", "packet", "ms", "queue"};
  static const char* breaks[] = {"\n", "\n", "\n", "\r\n", "\r", "\xC2\x85", "\xE2\x80\xA8"};
  std::string out;
  for (int i = 0; i < lines; ++i) {
    out += "[" + std::to_string(1000 + i) + "] ";
    const int n = static_cast<int>(random() % 14);
    for (int w = 0; w < n; ++w) {
      out += words[random() % std::size(words)];
      out += w % 3 == 0 ? std::to_string(random() % 100000) : " ";
    }
    if (random() % 40 == 0) out += '\0';  // a stray NUL: still text
    out += breaks[random() % std::size(breaks)];
  }
  return out;
}

std::vector<archiver::ArchiveEntry> scenario(std::mt19937& random) {
  std::vector<archiver::ArchiveEntry> entries;
  entries.push_back({"Tavrin.log", bytes(randomLog(random, 50 + static_cast<int>(random() % 900))), "Tavrin", false});
  if (random() % 2) entries.push_back({"DiagnosticsSummary.txt", bytes(randomLog(random, 5 + random() % 30)), "Diagnostics summary", false});
  const int attachments = static_cast<int>(random() % 4);
  for (int a = 0; a < attachments; ++a) {
    auto data = bytes(randomLog(random, static_cast<int>(random() % 400)));
    // Binary: a character cut in two.
    if (random() % 4 == 0) data.insert(data.begin() + static_cast<std::ptrdiff_t>(data.size() / 2), 0xC3);
    const auto name = "streams/stream-" + std::to_string(a) + ".log";
    entries.push_back({name, std::move(data), name, true});
  }
  return entries;
}

TEST(TavrinLogArchiverFittingTests, CutPointsEqualThoseOfRebuildingEveryProbe) {
  std::mt19937 random(20'260'604);
  int trimmed = 0;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const auto entries = scenario(random);
    const auto full = zipSize(entries);
    const double fractions[] = {1.0, 0.8, 0.5, 0.3, 0.1, 0.0};
    const auto budget = round % 7 == 6 ? std::int64_t{-1}
                                        : static_cast<std::int64_t>(static_cast<double>(full) * fractions[round % 6]);
    const auto expected = plainFittedArchive(entries, budget);
    const auto zip = archiver::fittedArchiveData(entries, budget);
    const auto read = TavrinZIPArchive::readEntries(zip);
    ASSERT_EQ(read.size(), expected.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
      EXPECT_EQ(read[i].name, expected[i].name);
      EXPECT_TRUE(read[i].data == expected[i].data) << expected[i].name;
    }
    EXPECT_EQ(static_cast<std::int64_t>(zip.size()), zipSize(expected));
    if (budget < full) ++trimmed;
  }
  EXPECT_GT(trimmed, 20);
}

TEST(TavrinLogArchiverFittingTests, FittedLogDataMatchesTheOneEntrySearch) {
  std::mt19937 random(7);
  const auto log = bytes(randomLog(random, 3000));
  const auto full = static_cast<std::int64_t>(archiver::zipArchiveData(log, "Tavrin.log").size());
  EXPECT_EQ(archiver::fittedLogData(log, "Tavrin", full, "Tavrin"), log);
  for (auto budget : {full - 1, full / 3, std::int64_t{200}, std::int64_t{10}}) {
    SCOPED_TRACE(budget);
    const std::vector<archiver::ArchiveEntry> one{{"Tavrin.log", log, "Tavrin", false}};
    EXPECT_EQ(archiver::fittedLogData(log, "Tavrin", budget, "Tavrin"), plainFittedEntry(0, one, budget));
  }
  // Bytes that are not valid UTF-8 are returned as they are.
  auto binary = log;
  binary[10] = 0xFF;
  EXPECT_EQ(archiver::fittedLogData(binary, "Tavrin", 100, "Tavrin"), binary);
}

TEST(TavrinLogArchiverFittingTests, ALogWithAStrayNulIsShortenedLineByLineAndOneNotValidUtf8IsKeptWhole) {
  std::string middle;
  for (int i = 0; i < 4000; ++i) middle += "middle " + std::to_string(i * 7919 % 100003) + " caf\xC3\xA9\n";
  const std::string strayNul("stray \0 NUL\n", 12);
  const std::string withNul = "first line\n" + middle + strayNul + "last line\n";
  const auto fitted = archiver::fittedLogData(bytes(withNul), "Tavrin", 4000, "Tavrin");
  const auto out = text(fitted);
  EXPECT_EQ(out.rfind("first line\n", 0), 0u);
  EXPECT_NE(out.find("... Tavrin support export trimmed "), std::string::npos);
  EXPECT_NE(out.find(strayNul + "last line\n"), std::string::npos);
  EXPECT_LE(archiver::zipArchiveData(fitted, "Tavrin.log").size(), 4000u);

  // In an export the same log keeps its head and tail; a log that is not
  // text cannot be cut and gives way to the notice.
  const std::string notText = "first line caf\xC3\n" + middle + "last line\n";
  const std::pair<std::string, bool> rows[] = {{withNul, true}, {notText, false}};
  for (const auto& [log, shortened] : rows) {
    SCOPED_TRACE(shortened);
    const std::vector<archiver::ArchiveEntry> entries{{"Tavrin.log", bytes(log), "Tavrin", false}};
    const auto read = TavrinZIPArchive::readEntries(archiver::fittedArchiveData(entries, 4000));
    ASSERT_EQ(read.size(), 1u);
    const auto kept = text(read[0].data);
    if (shortened) {
      EXPECT_EQ(kept.rfind("first line\n", 0), 0u);
      EXPECT_NE(kept.find("last line\n"), std::string::npos);
    } else {
      EXPECT_EQ(kept, text(archiver::minimalLogData(4000, "Tavrin")));
    }
  }
}

TEST(TavrinLogArchiverFittingTests, LastResortKeepsNoticesAndDropsAttachments) {
  std::vector<archiver::ArchiveEntry> entries{
      {"Tavrin.log", bytes("a\nb\nc\n"), "Tavrin", false},
      {"DiagnosticsSummary.txt", bytes("summary\n"), "Diagnostics summary", false},
      {"streams/s.log", bytes("x\ny\n"), "streams/s.log", true},
  };
  const auto zip = archiver::fittedArchiveData(entries, 10);
  EXPECT_GT(zip.size(), 10u);
  const auto read = TavrinZIPArchive::readEntries(zip);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(text(read[0].data), text(archiver::minimalLogData(10, "Tavrin")));
  EXPECT_EQ(text(read[1].data), "... Diagnostics summary support export was reduced to fit within 10 bytes compressed ...\n");
  EXPECT_EQ(archiver::fittedArchiveData({}, -5).size(), 22u);
}

TEST(TavrinLogArchiverFittingTests, AttachmentsAreShortenedUnderTheirOwnNameOrDroppedWhenNotText) {
  std::string big;
  for (int i = 0; i < 3000; ++i) big += "attachment line " + std::to_string(i * 104729 % 1000003) + "\n";
  std::vector<archiver::ArchiveEntry> entries{
      {"Tavrin.log", bytes("short log\n"), "Tavrin", false},
      {"streams/stream-7.log", bytes(big), "streams/stream-7.log", true},
  };
  const auto logOnly = zipSize({entries[0]});
  auto read = TavrinZIPArchive::readEntries(archiver::fittedArchiveData(entries, logOnly + 3000));
  ASSERT_EQ(read.size(), 2u);
  EXPECT_NE(text(read[1].data).find("... streams/stream-7.log support export trimmed "), std::string::npos);

  // A stray NUL leaves it text.
  entries[1].data[100] = 0;
  read = TavrinZIPArchive::readEntries(archiver::fittedArchiveData(entries, logOnly + 3000));
  ASSERT_EQ(read.size(), 2u);
  EXPECT_NE(text(read[1].data).find("... streams/stream-7.log support export trimmed "), std::string::npos);

  // Bytes that are not UTF-8, with no NUL among them, are binary: dropped whole.
  entries[1].data[100] = 0xFE;
  ASSERT_EQ(std::count(entries[1].data.begin(), entries[1].data.end(), 0), 0);
  read = TavrinZIPArchive::readEntries(archiver::fittedArchiveData(entries, logOnly + 3000));
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].name, "Tavrin.log");
}

// ---------------------------------------------------------------------------
// Export

TEST(TavrinLogArchiverExportTests, WritesAPrivateFileIntoTheTemporaryDirectory) {
  TemporaryDirectory dir;
  testing::ScopedEnvironment tmp("TMPDIR", dir.path().string());
  testing::writeBytes(dir.path() / "Support.zip", bytes("old"));
  ::chmod((dir.path() / "Support.zip").c_str(), 0644);
  const auto url = archiver::exportArchive(bytes("log line\n"), "Support", 1'000'000, "Tavrin", std::nullopt,
                                           std::string(" \n\tabc \r\n"), "DiagnosticsSummary.txt",
                                           {TavrinLogArchiveEntry("streams/stream-7.log", "stream line\n")});
  EXPECT_EQ(url, dir.path() / "Support.zip");
  struct stat st {};
  ASSERT_EQ(::stat(url.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto read = TavrinZIPArchive::readEntries(url);
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0], TavrinZIPArchiveEntry("Support.log", "log line\n"));
  EXPECT_EQ(read[1], TavrinZIPArchiveEntry("DiagnosticsSummary.txt", "abc\n"));
  EXPECT_EQ(read[2], TavrinZIPArchiveEntry("streams/stream-7.log", "stream line\n"));
  // Only the archive is left: no temporary file beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);

  const auto blank = archiver::exportArchive(bytes("x\n"), "Blank", 1'000'000, "Tavrin", std::string("Primary.txt"),
                                             std::string(" \n\r\t "));
  const auto blankEntries = TavrinZIPArchive::readEntries(blank);
  ASSERT_EQ(blankEntries.size(), 1u);
  EXPECT_EQ(blankEntries[0].name, "Primary.txt");
}

TEST(TavrinLogArchiverExportTests, RefusesFileNamesThatLeaveTheDirectory) {
  TemporaryDirectory dir;
  testing::ScopedEnvironment tmp("TMPDIR", dir.path().string());
  for (const std::string& name : {std::string(), std::string("."), std::string(".."), std::string("../escape"),
                                  std::string("a/b"), std::string("nul\0x", 5)}) {
    SCOPED_TRACE(name);
    try {
      (void)archiver::exportArchive(bytes("x"), name, 1000, "Tavrin");
      ADD_FAILURE();
    } catch (const LogArchiveError& e) {
      EXPECT_EQ(e.kind(), LogArchiveError::Kind::invalidFileName);
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  // A directory in the way cannot be removed: the error comes through.
  std::filesystem::create_directory(dir.path() / "Busy.zip");
  std::filesystem::create_directory(dir.path() / "Busy.zip" / "inside");
  EXPECT_THROW((void)archiver::exportArchive(bytes("x"), "Busy", 1000, "Tavrin"), fd::PosixError);
}

TEST(TavrinLogArchiverExportTests, StandardReadersAcceptTheArchive) {
  const std::string python = "/usr/bin/python3";
  if (!testing::haveProgram(python)) GTEST_SKIP() << "no /usr/bin/python3";
  TemporaryDirectory dir;
  testing::ScopedEnvironment tmp("TMPDIR", dir.path().string());
  testing::ScopedEnvironment zone("TZ", "Asia/Tokyo");
  ::tzset();
  std::string log;
  for (int i = 0; i < 20'000; ++i) log += "frame " + std::to_string(i) + " decoded in " + std::to_string(i % 17) + " ms\n";
  const auto before = archiver::dosTimestamp(fd::Date::now());
  const auto url = archiver::exportArchive(
      bytes(log), "Readers", 10'000'000, "Tavrin", std::nullopt, std::string("summary"), "DiagnosticsSummary.txt",
      {TavrinLogArchiveEntry("streams/stream-1.log", "one\n"), TavrinLogArchiveEntry("streams/journ\xC3\xA9" "e.log", "two\n")});
  const auto after = archiver::dosTimestamp(fd::Date::now());

  const auto inspected = testing::run(python + " " + testing::quoted(testing::pythonScripts() / "zip_listing.py") + " " +
                                      testing::quoted(url));
  ASSERT_EQ(inspected.exitCode, 0) << inspected.output;
  const auto json = fd::parseJson(inspected.output);
  EXPECT_TRUE(json["testzip"].is_null());
  const auto& entries = json["entries"];
  ASSERT_EQ(entries.size(), 4u);
  const char* names[] = {"Readers.log", "DiagnosticsSummary.txt", "streams/stream-1.log", "streams/journ\xC3\xA9" "e.log"};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(entries[i]["name"].get<std::string>(), names[i]);
    EXPECT_EQ(entries[i]["flag_bits"].get<int>(), i == 3 ? 0x0800 : 0);
    EXPECT_EQ(entries[i]["compress_type"].get<int>(), 8);
    const auto& when = entries[i]["date_time"];
    const archiver::DOSTimestamp stamp{
        static_cast<std::uint16_t>(when[3].get<int>() * 2048 + when[4].get<int>() * 32 + when[5].get<int>() / 2),
        static_cast<std::uint16_t>((when[0].get<int>() - 1980) * 512 + when[1].get<int>() * 32 + when[2].get<int>())};
    EXPECT_TRUE(stamp == before || stamp == after);
  }
  EXPECT_EQ(entries[1]["data_hex"].get<std::string>(), fd::hexLower(bytes("summary\n")));
  ::unsetenv("TZ");
  ::tzset();

  const struct {
    const char* program;
    std::string command;
  } checkers[] = {
      {"/usr/bin/unzip", "/usr/bin/unzip -tq " + testing::quoted(url)},
      {"/usr/bin/7z", "/usr/bin/7z t " + testing::quoted(url)},
      {"/usr/bin/bsdtar", "/usr/bin/bsdtar -tf " + testing::quoted(url)},
  };
  for (const auto& checker : checkers) {
    SCOPED_TRACE(checker.program);
    if (!testing::haveProgram(checker.program)) continue;
    const auto result = testing::run(checker.command);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    if (std::string_view(checker.program) == "/usr/bin/bsdtar") {
      EXPECT_NE(result.output.find("streams/stream-1.log"), std::string::npos) << result.output;
    }
  }
}

// Compressing from a kept prefix state gives zlib's bytes for the whole input,
// across blocks and window slides, whatever order the prefixes are asked in.
TEST(TavrinLogArchiverFittingTests, APrefixsKeptStateGivesTheBytesOfOneDeflate) {
  std::mt19937 random(11);
  const auto text = bytes(randomLog(random, 12'000));  // many blocks and window slides
  ASSERT_GT(text.size(), std::size_t{256} << 10);
  const fd::ByteView all(text);
  const std::string marker = "... a marker line ...\n";
  const fd::ByteView markerBytes(reinterpret_cast<const std::uint8_t*>(marker.data()), marker.size());
  detail::SharedPrefixDeflater prefixes(all);
  detail::RawDeflater plain;
  for (const std::size_t prefix : {text.size() / 2, std::size_t{0}, std::size_t{1}, std::size_t{32'767},
                                   std::size_t{65'536}, text.size() / 2 + 7, text.size() / 4, text.size()}) {
    SCOPED_TRACE(prefix);
    const std::size_t tailStart = std::min(text.size(), prefix + text.size() / 5);
    const fd::ByteView rest[] = {markerBytes, all.subspan(tailStart)};
    Bytes whole(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(prefix));
    whole.insert(whole.end(), marker.begin(), marker.end());
    whole.insert(whole.end(), text.begin() + static_cast<std::ptrdiff_t>(tailStart), text.end());
    const auto expected = *plain.deflate(whole);
    const auto got = prefixes.deflate(prefix, rest);
    ASSERT_TRUE(got);
    EXPECT_TRUE(*got == expected);
    EXPECT_TRUE(prefixes.deflate(prefix, rest, expected.size()));
    EXPECT_FALSE(prefixes.deflate(prefix, rest, expected.size() - 1));
    EXPECT_FALSE(prefixes.deflate(prefix, rest, 0));
  }
}

TEST(TavrinLogArchiverFittingTests, ALargeLogIsCutWhereTheOneEntrySearchCutsIt) {
  std::mt19937 random(23);
  const auto log = bytes(randomLog(random, 12'000));
  const auto full = static_cast<std::int64_t>(archiver::zipArchiveData(log, "Tavrin.log").size());
  const std::vector<archiver::ArchiveEntry> one{{"Tavrin.log", log, "Tavrin", false}};
  for (const auto budget : {full * 9 / 10, full / 2}) {
    SCOPED_TRACE(budget);
    EXPECT_TRUE(archiver::fittedLogData(log, "Tavrin", budget, "Tavrin") == plainFittedEntry(0, one, budget));
  }
}

}  // namespace
}  // namespace tavrin::diagnostics
