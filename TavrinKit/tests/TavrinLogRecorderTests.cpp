#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Quarn/foundation/QuarnDiagnostics.hpp"
#include "TavrinKit/TavrinLogRecorder.hpp"
#include "test-support/TestSupport.hpp"

namespace tavrin::kit {
namespace {

namespace fs = std::filesystem;
using Configuration = TavrinLogRecorder::Configuration;
using platform::foundation::Date;
using testsupport::readText;
using testsupport::runAwaitable;
using testsupport::writeText;

// 2025-01-15T08:30:12Z
const Date fixedDate = Date::fromTimeIntervalSince1970(1736929812.25);

quarn::QuarnDiagnosticsLogEvent busLine(const char* category, quarn::QuarnLogLevel level, std::string message) {
  quarn::QuarnDiagnosticsLogEvent e;
  e.date = fixedDate;
  e.category = quarn::QuarnLogCategory(category);
  e.level = level;
  e.message = std::move(message);
  e.fileID = "TavrinKit/Test";
  e.line = 7;
  e.function = "test()";
  return e;
}

TavrinLogger::StreamLogEvent recordedStreamLine(std::uint16_t id, std::string message, bool startsNew = false,
                                        Date date = fixedDate) {
  TavrinLogger::StreamLogEvent e;
  e.date = date;
  e.streamID = id;
  e.category = TavrinLogger::Category::stream;
  e.level = TavrinLogger::Level::info;
  e.message = std::move(message);
  e.startsNewStreamLog = startsNew;
  return e;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

class TavrinLogRecorderTest : public ::testing::Test {
 protected:
  void TearDown() override {
    quarn::QuarnDiagnostics::removeAllSinks();
    TavrinLogger::setStreamLogSink(nullptr);
  }

  std::shared_ptr<TavrinLogRecorder> make(const Configuration& configuration) {
    return TavrinLogRecorder::create(configuration, {.baseDirectory = base.path(), .now = [this] {
                                                       return Date::now().addingTimeInterval(clockOffset.load());
                                                     }});
  }
  // One run of the application: a new recorder, activated, a line, flushed, released.
  void launch(const Configuration& configuration, const std::string& message) {
    auto recorder = make(configuration);
    runAwaitable(recorder->activate());
    recorder->recordLogEvent(busLine("host", quarn::QuarnLogLevel::error, message));
    runAwaitable(recorder->flush());
  }
  fs::path logs() const { return base / "TavrinLogs"; }

  testsupport::TemporaryDirectory base;
  std::atomic<double> clockOffset{0};
};

TEST_F(TavrinLogRecorderTest, WritesBracketedLinesInOrderWithMultiLineMessagesUnchanged) {
  auto recorder = make(Configuration::client());
  runAwaitable(recorder->activate());
  recorder->recordLogEvent(busLine("appState", quarn::QuarnLogLevel::info, "first"));
  recorder->recordLogEvent(busLine("transport", quarn::QuarnLogLevel::error, "two\nlines"));
  recorder->recordLogEvent(busLine("host", quarn::QuarnLogLevel::fault, "last"));
  runAwaitable(recorder->flush());
  EXPECT_EQ(readText(logs() / "TavrinClient.log"),
            "[2025-01-15T08:30:12Z] [appstate] [info] first\n"
            "[2025-01-15T08:30:12Z] [transport] [error] two\nlines\n"
            "[2025-01-15T08:30:12Z] [host] [fault] last\n");
  EXPECT_TRUE(fs::is_directory(logs() / "streams"));
}

TEST_F(TavrinLogRecorderTest, BatchesShortLinesAndWritesALargeBufferAtOnce) {
  auto recorder = make(Configuration::client());
  runAwaitable(recorder->activate());
  const auto file = logs() / "TavrinClient.log";
  recorder->recordLogEvent(busLine("host", quarn::QuarnLogLevel::error, "short"));
  runAwaitable(recorder->waitUntilIdle());
  EXPECT_EQ(fs::file_size(file), 0u);  // waits for the delayed flush
  EXPECT_TRUE(testsupport::eventually([&] { return fs::file_size(file); }, ::testing::Gt(0)));

  recorder->recordLogEvent(busLine("host", quarn::QuarnLogLevel::error, std::string(20'000, 'x')));
  runAwaitable(recorder->waitUntilIdle());
  EXPECT_GT(fs::file_size(file), 20'000u);  // written without the delay
}

TEST_F(TavrinLogRecorderTest, BusLinesArriveThroughOneRegistrationHoweverOftenActivated) {
  auto recorder = make(Configuration::client());
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { runAwaitable(recorder->activate()); });
  for (auto& t : threads) t.join();
  runAwaitable(recorder->activate());

  quarn::QuarnDiagnostics::record(busLine("session", quarn::QuarnLogLevel::error, "once"));
  quarn::QuarnDiagnostics::record(busLine("session", quarn::QuarnLogLevel::error, "marker"));
  quarn::QuarnDiagnosticsErrorEvent errorEvent;
  errorEvent.message = "an error event";
  quarn::QuarnDiagnostics::record(errorEvent);
  const auto file = logs() / "TavrinClient.log";
  ASSERT_TRUE(testsupport::eventually([&] {
    recorder->flushSynchronously(5);
    return readText(file).find("marker") != std::string::npos;
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  recorder->flushSynchronously(5);
  const auto text = readText(file);
  EXPECT_EQ(occurrences(text, "] once\n"), 1u);
  EXPECT_EQ(occurrences(text, "an error event"), 0u);
}

TEST_F(TavrinLogRecorderTest, AnActivatedRecorderIsReleasedWithItsLastOwner) {
  auto recorder = make(Configuration::client());
  runAwaitable(recorder->activate());
  quarn::QuarnDiagnostics::record(busLine("session", quarn::QuarnLogLevel::error, "delivered"));
  const auto file = logs() / "TavrinClient.log";
  ASSERT_TRUE(testsupport::eventually([&] {
    recorder->flushSynchronously(5);
    return readText(file).find("] delivered\n") != std::string::npos;
  }));
  std::weak_ptr<TavrinLogRecorder> observer = recorder;
  recorder.reset();
  EXPECT_TRUE(testsupport::eventually([&] { return observer.expired(); }));
  // Lines that come after it are simply not delivered.
  quarn::QuarnDiagnostics::record(busLine("session", quarn::QuarnLogLevel::error, "after"));
  EXPECT_TRUE(testsupport::eventually([] { return !quarn::QuarnDiagnostics::hasRegisteredSinks(); }));
}

TEST_F(TavrinLogRecorderTest, FlushSynchronouslyWithNoTimeReturnsAndStillFlushes) {
  auto recorder = make(Configuration::client());
  runAwaitable(recorder->activate());
  recorder->recordLogEvent(busLine("host", quarn::QuarnLogLevel::error, "late"));
  recorder->flushSynchronously(0);
  EXPECT_TRUE(testsupport::eventually([&] { return !readText(logs() / "TavrinClient.log").empty(); }));
}

TEST_F(TavrinLogRecorderTest, EachLaunchKeepsTheLastSessionsAsNumberedCopies) {
  for (int i = 1; i <= 3; ++i) launch(Configuration::client(), "client launch " + std::to_string(i));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(logs())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"TavrinClient.log", "TavrinClient.previous.log", "streams"}));
  EXPECT_NE(readText(logs() / "TavrinClient.previous.log").find("client launch 2"), std::string::npos);
  EXPECT_NE(readText(logs() / "TavrinClient.log").find("client launch 3"), std::string::npos);

  for (int i = 1; i <= 7; ++i) launch(Configuration::host(), "host launch " + std::to_string(i));
  const char* copies[] = {"QuarnPeer.previous.log", "QuarnPeer.previous-2.log", "QuarnPeer.previous-3.log",
                          "QuarnPeer.previous-4.log", "QuarnPeer.previous-5.log"};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(copies[i]);
    EXPECT_NE(readText(logs() / copies[i]).find("host launch " + std::to_string(6 - i)), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(logs() / "QuarnPeer.previous-6.log"));
}

TEST_F(TavrinLogRecorderTest, RotationCarriesGapsAndDropsOnlyRealCopiesBeyondTheCount) {
  fs::create_directories(logs());
  writeText(logs() / "QuarnPeer.log", "current\n");
  writeText(logs() / "QuarnPeer.previous.log", "copy 0\n");
  writeText(logs() / "QuarnPeer.previous-3.log", "copy 2\n");
  writeText(logs() / "QuarnPeer.previous-9.log", "older configuration\n");
  for (const char* keep : {"QuarnPeer.previous-1.log", "QuarnPeer.previous-x.log", "QuarnPeer.previous"}) {
    writeText(logs() / keep, "not a copy\n");
  }
  auto recorder = make(Configuration::host());
  runAwaitable(recorder->activate());
  EXPECT_EQ(readText(logs() / "QuarnPeer.previous.log"), "current\n");
  EXPECT_EQ(readText(logs() / "QuarnPeer.previous-2.log"), "copy 0\n");
  EXPECT_FALSE(fs::exists(logs() / "QuarnPeer.previous-3.log"));
  EXPECT_EQ(readText(logs() / "QuarnPeer.previous-4.log"), "copy 2\n");
  EXPECT_FALSE(fs::exists(logs() / "QuarnPeer.previous-9.log"));
  for (const char* keep : {"QuarnPeer.previous-1.log", "QuarnPeer.previous-x.log", "QuarnPeer.previous"}) {
    EXPECT_TRUE(fs::exists(logs() / keep)) << keep;
  }
  EXPECT_EQ(fs::file_size(logs() / "QuarnPeer.log"), 0u);
}

TEST_F(TavrinLogRecorderTest, AnEmptySessionLogAndAnEmptyStreamsDirectoryAreNotKept) {
  fs::create_directories(logs() / "streams");
  writeText(logs() / "TavrinClient.log", "");
  writeText(logs() / "TavrinClient.previous.log", "old\n");
  auto recorder = make(Configuration::client());
  runAwaitable(recorder->activate());
  EXPECT_EQ(readText(logs() / "TavrinClient.previous.log"), "old\n");
  EXPECT_FALSE(fs::exists(logs() / "streams.previous"));
  EXPECT_TRUE(fs::is_directory(logs() / "streams"));
}

TEST_F(TavrinLogRecorderTest, StreamDirectoriesRotateLikeTheSessionLog) {
  for (int i = 1; i <= 3; ++i) {
    auto recorder = make(Configuration::host());
    runAwaitable(recorder->activate());
    recorder->record(recordedStreamLine(3, "session " + std::to_string(i)));
    runAwaitable(recorder->flush());
  }
  EXPECT_NE(readText(logs() / "streams" / "stream-3.log").find("session 3"), std::string::npos);
  EXPECT_NE(readText(logs() / "streams.previous" / "stream-3.log").find("session 2"), std::string::npos);
  EXPECT_NE(readText(logs() / "streams.previous-2" / "stream-3.log").find("session 1"), std::string::npos);
}

TEST_F(TavrinLogRecorderTest, RetentionDeletesEntriesCreatedBeforeTheCutOff) {
  launch(Configuration::client(), "first");
  launch(Configuration::client(), "second");
  ASSERT_TRUE(fs::exists(logs() / "TavrinClient.previous.log"));
  writeText(logs() / "notes.txt", "anything\n");

  clockOffset = 2 * 86'400.0;  // within three days: kept
  launch(Configuration::client(), "third");
  EXPECT_TRUE(fs::exists(logs() / "notes.txt"));
  EXPECT_NE(readText(logs() / "TavrinClient.previous.log").find("second"), std::string::npos);

  clockOffset = 4 * 86'400.0;  // every entry is now older than three days
  auto recorder = make(Configuration::client());
  runAwaitable(recorder->activate());
  EXPECT_FALSE(fs::exists(logs() / "notes.txt"));
  EXPECT_FALSE(fs::exists(logs() / "TavrinClient.previous.log"));
  EXPECT_TRUE(fs::exists(logs() / "TavrinClient.log"));
}

TEST_F(TavrinLogRecorderTest, CutsKeepHeadAndTailWithoutOverlap) {
  struct Row {
    std::size_t size;
    std::int64_t head;
    std::size_t kept;  // from each end
  } rows[] = {{600'000, 262'144, 262'144}, {300, 100, 100}, {150, 100, 75}, {151, 100, 75}, {1, 100, 0}, {10, -5, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.size);
    platform::foundation::Bytes contents(row.size);
    for (std::size_t i = 0; i < row.size; ++i) contents[i] = static_cast<std::uint8_t>(i * 7);
    const auto cut = TavrinLogRecorder::cutToHeadAndTail(contents, row.head, "<m>");
    ASSERT_EQ(cut.size(), 2 * row.kept + 3);
    EXPECT_TRUE(std::equal(cut.begin(), cut.begin() + row.kept, contents.begin()));
    EXPECT_TRUE(std::equal(cut.end() - row.kept, cut.end(), contents.end() - row.kept));
  }
}

TEST_F(TavrinLogRecorderTest, AnOversizedSessionLogIsCutAtTheSizeCheckAndStaysCut) {
  // The limit lies below twice the head: the head is taken as half the limit.
  Configuration configuration("small.log", "TavrinLogs", 3, 200, 150, false, "q", "t", {}, 1, "streams", 1000);
  auto recorder = make(configuration);
  runAwaitable(recorder->activate());
  std::string message;
  for (int i = 0; i < 10; ++i) message += "line " + std::to_string(i) + " of the session log\n";
  recorder->recordLogEvent(busLine("host", quarn::QuarnLogLevel::error, message));
  runAwaitable(recorder->flush());
  const std::string line = TavrinLogRecorder::logLine(fixedDate, "host", "error", message);
  const std::string expected = line.substr(0, 100) + "\n... trimmed ...\n" + line.substr(line.size() - 100);
  EXPECT_EQ(readText(logs() / "small.log"), expected);
  runAwaitable(recorder->flush());
  EXPECT_EQ(readText(logs() / "small.log"), expected);

  auto host = Configuration::host().replacingLogsDirectoryName("HostLogs");
  auto hostRecorder = make(host);
  runAwaitable(hostRecorder->activate());
  const auto hostLog = base / "HostLogs" / "QuarnPeer.log";
  writeText(hostLog, std::string(5'242'881, 'a'));
  runAwaitable(hostRecorder->flush());
  EXPECT_EQ(fs::file_size(hostLog), 2u * 524'288u + 17u);
}

TEST_F(TavrinLogRecorderTest, StreamLinesGoToOneFilePerStreamAndStartingEventsOpenTimestampedFiles) {
  auto recorder = make(Configuration::client());
  runAwaitable(recorder->activate());
  recorder->record(recordedStreamLine(3, "before"));
  recorder->record(recordedStreamLine(3, "start", true));
  recorder->record(recordedStreamLine(3, "after"));
  recorder->record(recordedStreamLine(3, "restart", true));
  recorder->record(recordedStreamLine(0, "zero"));
  recorder->record(recordedStreamLine(65'535, "last"));
  runAwaitable(recorder->flush());
  const auto streams = logs() / "streams";
  EXPECT_EQ(readText(streams / "stream-3.log"), "[2025-01-15T08:30:12Z] [stream] [info] before\n");
  EXPECT_EQ(readText(streams / "stream-3-2025-01-15T08-30-12Z.log"),
            "[2025-01-15T08:30:12Z] [stream] [info] start\n[2025-01-15T08:30:12Z] [stream] [info] after\n");
  EXPECT_EQ(readText(streams / "stream-3-2025-01-15T08-30-12Z-2.log"),
            "[2025-01-15T08:30:12Z] [stream] [info] restart\n");
  EXPECT_TRUE(fs::exists(streams / "stream-0.log"));
  EXPECT_TRUE(fs::exists(streams / "stream-65535.log"));

  // A new session names the stream's file by default again.
  auto next = make(Configuration::client());
  runAwaitable(next->activate());
  next->record(recordedStreamLine(3, "next session"));
  runAwaitable(next->flush());
  EXPECT_EQ(readText(streams / "stream-3.log"), "[2025-01-15T08:30:12Z] [stream] [info] next session\n");
}

TEST_F(TavrinLogRecorderTest, AnOversizedStreamLogIsCutToHalfTheLimitAtEachEnd) {
  auto recorder = make(Configuration::client());
  runAwaitable(recorder->activate());
  const auto file = logs() / "streams" / "stream-7.log";
  writeText(file, std::string(600'000, 's'));
  recorder->record(recordedStreamLine(7, "tail line"));
  runAwaitable(recorder->flush());
  const auto text = readText(file);
  EXPECT_EQ(text.size(), 524'316u);
  EXPECT_EQ(text.substr(262'144, 28), "\n... stream log trimmed ...\n");
  EXPECT_TRUE(text.ends_with("] tail line\n"));
  runAwaitable(recorder->flush());
  EXPECT_EQ(readText(file), text);
}

// Between forced flushes a stream's file is checked for its size once every
// 65,536 bytes written to it, and only then: each line below is 16,384 bytes,
// the size at which a line is written at once, so four lines reach a check.
TEST_F(TavrinLogRecorderTest, AStreamLogIsCheckedForItsSizeAfterEach65536BytesWithoutAForcedFlush) {
  constexpr std::int64_t limit = 1'000;
  Configuration configuration("small.log", "TavrinLogs", 3, 1'000'000, 1'000, false, "q", "t", {}, 1, "streams", limit);
  auto recorder = make(configuration);
  runAwaitable(recorder->activate());
  const std::string prefix = TavrinLogRecorder::logLine(fixedDate, "stream", "info", "");
  const auto line = [&](int i) {
    std::string message = "line " + std::to_string(i) + " ";
    message.resize(16'384 - prefix.size(), static_cast<char>('a' + i % 26));
    return message;
  };
  const auto cut = [&](const std::string& text) {
    const auto k = std::min<std::size_t>(text.size(), limit / 2);
    return text.substr(0, k) + "\n... stream log trimmed ...\n" + text.substr(text.size() - k);
  };
  struct Row {
    const char* name;
    std::size_t existing;  // bytes in the file before the session's first line
    int lines;
    std::vector<int> cutsAfter;  // line counts at which a size check cuts the file
  } rows[] = {
      {"one line over the limit, no check yet", 0, 1, {}},
      {"three lines, 49,152 bytes: no check yet", 0, 3, {}},
      {"four lines, exactly 65,536 bytes: checked and cut", 0, 4, {4}},
      {"after a cut the count starts again", 0, 7, {4}},
      {"eight lines: checked and cut twice", 0, 8, {4, 8}},
      {"a file already far over the limit waits for the check too", 600'000, 3, {}},
      {"and is cut at it", 600'000, 4, {4}},
  };
  std::uint16_t stream = 40;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ++stream;
    const auto file = logs() / "streams" / ("stream-" + std::to_string(stream) + ".log");
    std::string expected(row.existing, 'x');
    if (row.existing > 0) writeText(file, expected);
    for (int i = 0; i < row.lines; ++i) {
      recorder->record(recordedStreamLine(stream, line(i)));
      expected += TavrinLogRecorder::logLine(fixedDate, "stream", "info", line(i));
      if (std::find(row.cutsAfter.begin(), row.cutsAfter.end(), i + 1) != row.cutsAfter.end()) expected = cut(expected);
    }
    runAwaitable(recorder->waitUntilIdle());
    const auto text = readText(file);
    EXPECT_EQ(text.size(), expected.size());
    EXPECT_TRUE(text == expected);
  }
}

// With every stream's file open, a host with many streams ran out of
// descriptors and then its sockets failed.
TEST_F(TavrinLogRecorderTest, ManyStreamsShareABoundedNumberOfOpenFiles) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // The child runs the whole test again, in a directory of its own
        // that its exit would leave behind.
        const int code = [&] {
          rlimit limit;
          limit.rlim_cur = 64;
          limit.rlim_max = 64;
          if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
          auto recorder = make(Configuration::host());
          runAwaitable(recorder->activate());
          const std::string big(20'000, 'b');
          for (int round = 0; round < 2; ++round) {
            for (std::uint16_t id = 1; id <= 100; ++id) recorder->record(recordedStreamLine(id, big));
            runAwaitable(recorder->waitUntilIdle());
            if (recorder->openStreamFileCount() > TavrinLogRecorder::maximumOpenStreamFiles) return 3;
          }
          const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
          if (probe < 0) return 4;
          ::close(probe);
          runAwaitable(recorder->flush());
          for (int id = 1; id <= 100; ++id) {
            const auto text = readText(logs() / "streams" / ("stream-" + std::to_string(id) + ".log"));
            if (occurrences(text, big) != 2) return 5;
          }
          return 0;
        }();
        std::error_code ignored;
        fs::remove_all(base.path(), ignored);
        std::exit(code);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(TavrinLogRecorderTest, AReleasedRecorderLosesItsBufferWithoutError) {
  auto recorder = make(Configuration::client());
  recorder->recordLogEvent(busLine("host", quarn::QuarnLogLevel::error, "lost"));
  recorder->record(recordedStreamLine(1, "lost too"));
  recorder.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_FALSE(fs::exists(logs() / "TavrinClient.log"));
  EXPECT_FALSE(fs::exists(logs() / "streams" / "stream-1.log"));
}

}  // namespace
}  // namespace tavrin::kit
