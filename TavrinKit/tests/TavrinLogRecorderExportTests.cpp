#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "TavrinKit/TavrinLogRecorder.hpp"
#include "platform/foundation/Json.hpp"
#include "test-support/TestSupport.hpp"

namespace tavrin::kit {
namespace {

namespace fs = std::filesystem;
using Configuration = TavrinLogRecorder::Configuration;
using diagnostics::TavrinLogArchiveEntry;
using platform::foundation::Date;
using testsupport::readText;
using testsupport::runAwaitable;
using testsupport::writeText;

struct ArchiveEntry {
  std::string name;
  std::string text;
  friend bool operator==(const ArchiveEntry&, const ArchiveEntry&) = default;
  friend std::ostream& operator<<(std::ostream& out, const ArchiveEntry& e) { return out << e.name << ": " << e.text; }
};

std::pair<int, std::string> run(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return {-1, ""};
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The archive as Python's zipfile reads it, after `unzip -t` accepted it.
std::vector<ArchiveEntry> readArchive(const fs::path& archive) {
  const auto tested = run("/usr/bin/unzip -tq " + quoted(archive));
  EXPECT_EQ(tested.first, 0) << tested.second;
  const auto listed = run("/usr/bin/python3 " + quoted(fs::path(TAVRIN_KIT_TEST_DIR) / "python" / "zip_entries.py") +
                          " " + quoted(archive));
  EXPECT_EQ(listed.first, 0) << listed.second;
  if (listed.first != 0) return {};
  const auto json = platform::foundation::parseJson(listed.second);
  EXPECT_TRUE(json["testzip"].is_null());
  std::vector<ArchiveEntry> entries;
  for (const auto& entry : json["entries"]) {
    entries.push_back({entry["name"].get<std::string>(), entry["text"].get<std::string>()});
  }
  return entries;
}

TavrinLogger::StreamLogEvent streamLine(std::uint16_t id, std::string message) {
  TavrinLogger::StreamLogEvent e;
  e.date = Date::fromTimeIntervalSince1970(1736929812.25);
  e.streamID = id;
  e.category = TavrinLogger::Category::stream;
  e.level = TavrinLogger::Level::info;
  e.message = std::move(message);
  return e;
}

class TavrinLogRecorderExportTest : public ::testing::Test {
 protected:
  void TearDown() override {
    quarn::QuarnDiagnostics::removeAllSinks();
    TavrinLogger::setStreamLogSink(nullptr);
  }
  std::shared_ptr<TavrinLogRecorder> activated(const Configuration& configuration) {
    auto recorder = TavrinLogRecorder::create(configuration, {.baseDirectory = base.path()});
    runAwaitable(recorder->activate());
    return recorder;
  }
  fs::path logs() const { return base / "TavrinLogs"; }

  testsupport::TemporaryDirectory base;
  testsupport::TemporaryDirectory temporary;
  testsupport::ScopedEnvironment tmpdir{"TMPDIR", temporary.path().string()};
};

TEST_F(TavrinLogRecorderExportTest, PacksTheSessionStreamAndPreviousLogsInOrder) {
  auto recorder = activated(Configuration::host());
  quarn::QuarnDiagnosticsLogEvent line;
  line.date = Date::fromTimeIntervalSince1970(1736929812.25);
  line.category = quarn::QuarnLogCategory("host");
  line.level = quarn::QuarnLogLevel::error;
  line.message = "still buffered";
  recorder->recordLogEvent(line);
  recorder->record(streamLine(10, "ten"));
  recorder->record(streamLine(9, "nine"));
  const auto streams = logs() / "streams";
  writeText(streams / "stream-4.log", "");
  writeText(streams / "notes.txt", "not a log\n");
  writeText(streams / "stream-1.log.bak", "not a log either\n");
  // Copy 1 without copy 0; copies beyond the preset's five are not read.
  writeText(logs() / "QuarnPeer.previous-2.log", "copy one\n");
  writeText(logs() / "QuarnPeer.previous-6.log", "too old\n");
  fs::create_directories(logs() / "streams.previous-2");
  fs::create_directories(logs() / "streams.previous-3");
  writeText(logs() / "streams.previous-2" / "stream-1.log", "previous stream\n");
  writeText(logs() / "streams.previous-3" / "stream-1.log", "");

  const auto url = runAwaitable(recorder->exportLogArchive(
      "Support", 8'000'000, "No log lines.", std::string("  summary  \n"), std::nullopt, "DiagnosticsSummary.txt", true,
      "previous.log", {TavrinLogArchiveEntry("extra/settings.txt", "settings\n")}));
  EXPECT_EQ(url, temporary / "Support.zip");
  const auto entries = readArchive(url);
  ASSERT_EQ(entries.size(), 7u);
  EXPECT_EQ(entries[0].name, "Support.log");
  EXPECT_TRUE(entries[0].text.ends_with("] [host] [error] still buffered\n")) << entries[0].text;
  const std::vector<ArchiveEntry> rest(entries.begin() + 1, entries.end());
  EXPECT_EQ(rest, (std::vector<ArchiveEntry>{
                      {"DiagnosticsSummary.txt", "summary\n"},
                      {"extra/settings.txt", "settings\n"},
                      {"streams/stream-9.log", "[2025-01-15T08:30:12Z] [stream] [info] nine\n"},
                      {"streams/stream-10.log", "[2025-01-15T08:30:12Z] [stream] [info] ten\n"},
                      {"previous-2.log", "copy one\n"},
                      {"streams.previous-2/stream-1.log", "previous stream\n"},
                  }));
  // The export flushed like a forced flush and moved nothing.
  EXPECT_TRUE(readText(logs() / "QuarnPeer.log").ends_with("still buffered\n"));
  EXPECT_TRUE(fs::exists(logs() / "QuarnPeer.previous-2.log"));
}

TEST_F(TavrinLogRecorderExportTest, AnEmptySessionGivesTheEmptyStateMessageAndPreviousLogsStayOut) {
  auto recorder = activated(Configuration::client());
  writeText(logs() / "TavrinClient.previous.log", "previous session\n");
  fs::create_directories(logs() / "streams.previous");
  writeText(logs() / "streams.previous" / "stream-2.log", "previous stream\n");
  const auto url = runAwaitable(recorder->exportLogArchive("Client Logs", 8'000'000, "No log lines were recorded.",
                                                           std::nullopt, std::string("session.txt"),
                                                           "DiagnosticsSummary.txt", false, "previous.log", {}));
  EXPECT_EQ(readArchive(url), (std::vector<ArchiveEntry>{{"session.txt", "No log lines were recorded.\n"}}));

  // Client preset: one copy, named as given.
  fs::remove(logs() / "TavrinClient.log");
  const auto withPrevious = runAwaitable(recorder->exportLogArchive(
      "Client Logs", 8'000'000, "Empty.", std::nullopt, std::nullopt, "DiagnosticsSummary.txt", true, "previous.log", {}));
  EXPECT_EQ(readArchive(withPrevious), (std::vector<ArchiveEntry>{
                                           {"Client Logs.log", "Empty.\n"},
                                           {"previous.log", "previous session\n"},
                                           {"streams.previous/stream-2.log", "previous stream\n"},
                                       }));
}

// Every file used to be read whole, however many stream logs there were.
TEST_F(TavrinLogRecorderExportTest, StopsCollectingStreamLogsPastTheRawCapButKeepsThePrimaryLog) {
  auto recorder = activated(Configuration::host());
  const auto streams = logs() / "streams";
  // A budget of 1,000 bytes collects at most 64,000 raw bytes; runs of one
  // letter compress well enough for what was collected to fit.
  writeText(streams / "stream-1.log", std::string(40'000, 'a'));
  writeText(streams / "stream-2.log", std::string(30'000, 'b'));
  writeText(streams / "stream-3.log", std::string(10, 'c'));
  writeText(logs() / "QuarnPeer.log", std::string(100'000, 'p'));
  const auto url = runAwaitable(recorder->exportLogArchive("Capped", 1'000, "Empty.", std::nullopt, std::nullopt,
                                                           "DiagnosticsSummary.txt", false, "previous.log", {}));
  const auto entries = readArchive(url);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "Capped.log");
  EXPECT_EQ(entries[0].text, std::string(100'000, 'p'));
  EXPECT_EQ(entries[1].name, "streams/stream-1.log");

  EXPECT_EQ(TavrinLogRecorder::collectionCap(1'000), 64'000);
  EXPECT_EQ(TavrinLogRecorder::collectionCap(0), 0);
  EXPECT_EQ(TavrinLogRecorder::collectionCap(8'000'000), 512'000'000);
  EXPECT_EQ(TavrinLogRecorder::collectionCap(9'000'000), 512LL * 1024 * 1024);
  EXPECT_EQ(TavrinLogRecorder::collectionCap(INT64_MAX), 512LL * 1024 * 1024);
}

TEST(TavrinLogRecorderExportNames, NumbersOlderCopiesBeforeTheLastDotOfTheLastComponent) {
  const struct {
    const char* name;
    std::int64_t index;
    const char* expected;
  } cases[] = {
      {"previous.log", 0, "previous.log"},   {"previous.log", 1, "previous-2.log"},
      {"previous.log", 4, "previous-5.log"}, {"previous", 1, "previous-2"},
      {"a.b.log", 1, "a.b-2.log"},           {"logs.d/previous", 2, "logs.d/previous-3"},
      {"logs.d/old.log", 9, "logs.d/old-10.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.index));
    EXPECT_EQ(TavrinLogRecorder::numberedEntryName(c.name, c.index), c.expected);
  }
}

}  // namespace
}  // namespace tavrin::kit
