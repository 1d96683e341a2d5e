#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "TavrinKit/TavrinEnvironmentValue.hpp"
#include "TavrinKit/TavrinLogRecorder.hpp"
#include "platform/foundation/StandardDirectories.hpp"
#include "test-support/TestSupport.hpp"

namespace tavrin::kit {
namespace {

using Configuration = TavrinLogRecorder::Configuration;

Configuration withLogFilename(std::string name) {
  Configuration c = Configuration::host();
  c.logFilename = std::move(name);
  return c;
}

TEST(TavrinLogRecorderConfiguration, PresetsHoldTheirValuesAndBaselinesAsLibraryCategories) {
  const auto client = Configuration::client();
  EXPECT_EQ(client.logFilename, "TavrinClient.log");
  EXPECT_EQ(client.retentionDays, 3);
  EXPECT_EQ(client.maxLogBytes, 2'097'152);
  EXPECT_EQ(client.headLogBytes, 262'144);
  EXPECT_FALSE(client.useApplicationSupport);
  EXPECT_EQ(client.queueLabel, "com.tavrin.client.log.recorder");
  EXPECT_EQ(client.truncationLabel, "Tavrin");
  EXPECT_EQ(client.previousSessionLogCount, 1);
  EXPECT_TRUE(client.baselineCategories.contains(quarn::QuarnLogCategory("appstate")));
  EXPECT_EQ(client.baselineCategories.size(), 6u);

  const auto host = Configuration::host();
  EXPECT_EQ(host.logFilename, "QuarnPeer.log");
  EXPECT_EQ(host.retentionDays, 7);
  EXPECT_EQ(host.maxLogBytes, 5'242'880);
  EXPECT_EQ(host.headLogBytes, 524'288);
  EXPECT_TRUE(host.useApplicationSupport);
  EXPECT_EQ(host.truncationLabel, "Tavrin Host");
  EXPECT_EQ(host.previousSessionLogCount, 5);
  EXPECT_EQ(host.maxStreamLogBytes, 524'288);
  for (const char* name : {"host", "appstate", "stream", "capture", "encoder", "timing", "metrics"}) {
    EXPECT_TRUE(host.baselineCategories.contains(quarn::QuarnLogCategory(name))) << name;
  }
  EXPECT_FALSE(host.baselineCategories.contains(quarn::QuarnLogCategory("client")));

  Configuration negative("a.log", "Logs", 1, 10, 2, false, "q", "t", {}, -3, "streams", 10);
  EXPECT_EQ(negative.previousSessionLogCount, 0);
  const auto other = host.replacingLogsDirectoryName("Other");
  Configuration expected = host;
  expected.logsDirectoryName = "Other";
  EXPECT_EQ(other, expected);
}

TEST(TavrinLogRecorderConfiguration, NamesPreviousCopiesBeforeTheLastExtension) {
  struct Row {
    const char* logFilename;
    std::int64_t index;
    const char* name;
  } rows[] = {
      {"TavrinClient.log", 0, "TavrinClient.previous.log"}, {"QuarnPeer.log", 1, "QuarnPeer.previous-2.log"},
      {"QuarnPeer.log", 4, "QuarnPeer.previous-5.log"},     {"events", 0, "events.previous"},
      {"events", 2, "events.previous-3"},                   {"a.b.log", 1, "a.b.previous-2.log"},
  };
  testsupport::TemporaryDirectory base;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto recorder = TavrinLogRecorder::create(withLogFilename(row.logFilename), {.baseDirectory = base.path()});
    EXPECT_EQ(recorder->sessionLogURL(row.index), base / "TavrinLogs" / row.name);
    // The name reads back as the same index.
    EXPECT_EQ(recorder->previousSessionLogIndex(row.name), row.index);
  }
  auto host = TavrinLogRecorder::create(Configuration::host(), {.baseDirectory = base.path()});
  EXPECT_EQ(host->previousStreamLogsDirectoryURL(0), base / "TavrinLogs" / "streams.previous");
  EXPECT_EQ(host->previousStreamLogsDirectoryURL(1), base / "TavrinLogs" / "streams.previous-2");
  EXPECT_EQ(host->previousStreamLogsDirectoryIndex("streams.previous-3"), 2);
  EXPECT_EQ(host->previousStreamLogsDirectoryIndex("streams"), std::nullopt);
  for (const char* notACopy : {"QuarnPeer.previous-1.log", "QuarnPeer.previous-0.log", "QuarnPeer.previous-x.log",
                               "QuarnPeer.previous", "QuarnPeer.log", "QuarnPeer.previous2.log",
                               "QuarnPeer.previous-+3.log", "QuarnPeer.previous-99999999999999999999.log"}) {
    EXPECT_EQ(host->previousSessionLogIndex(notACopy), std::nullopt) << notACopy;
  }
}

TEST(TavrinLogRecorderConfiguration, TheLogsDirectoryLiesInStateOrDocumentsAsConfigured) {
  testsupport::TemporaryDirectory home;
  testsupport::ScopedEnvironment state("XDG_STATE_HOME", (home / "state").string());
  testsupport::ScopedEnvironment documents("XDG_DOCUMENTS_DIR", (home / "docs").string());
  platform::foundation::setApplicationName("TavrinHost");
  EXPECT_EQ(TavrinLogRecorder::create(Configuration::host())->logsDirectoryURL(),
            home / "state" / "TavrinHost" / "TavrinLogs");
  EXPECT_EQ(TavrinLogRecorder::create(Configuration::client())->logsDirectoryURL(), home / "docs" / "TavrinLogs");
  platform::foundation::setApplicationName(std::nullopt);
}

// The flag is read once per process, so every value runs in a process of its own.
TEST(TavrinLogRecorderConfiguration, TheEnvironmentEnablesKitLoggingUnlessNoCategoryIsSelected) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Row {
    std::optional<const char*> value;
    bool enabled;
  } rows[] = {{std::nullopt, true}, {"none", false}, {"", false}, {"hosts", false}, {"host", true}, {"all none", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value.value_or("(unset)"));
    EXPECT_EXIT(
        {
          if (row.value) ::setenv("TAVRIN_LOG", *row.value, 1);
          else ::unsetenv("TAVRIN_LOG");
          const bool first = TavrinLogRecorder::environmentEnablesKitLogging();
          ::setenv("TAVRIN_LOG", row.enabled ? "none" : "all", 1);  // a later change has no effect
          std::exit(first == row.enabled && TavrinLogRecorder::environmentEnablesKitLogging() == first ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST(TavrinLogRecorderConfiguration, KeepsChattyLinesOnlyWhenEnabledOrBaseline) {
  const auto client = Configuration::client();
  auto event = [](const char* category, quarn::QuarnLogLevel level) {
    quarn::QuarnDiagnosticsLogEvent e;
    e.category = quarn::QuarnLogCategory(category);
    e.level = level;
    return e;
  };
  using L = quarn::QuarnLogLevel;
  EXPECT_FALSE(TavrinLogRecorder::keepsLine(client, event("transport", L::debug), false));
  EXPECT_TRUE(TavrinLogRecorder::keepsLine(client, event("transport", L::debug), true));
  EXPECT_TRUE(TavrinLogRecorder::keepsLine(client, event("appState", L::info), false));
  EXPECT_TRUE(TavrinLogRecorder::keepsLine(client, event("transport", L::error), false));
  EXPECT_TRUE(TavrinLogRecorder::keepsLine(client, event("transport", L::fault), false));
}

TEST(TavrinEnvironmentValue, ReadsTheFirstWordOfTheTrimmedLowerCasedValue) {
  struct Row {
    std::optional<const char*> value;
    std::optional<std::string> token;
    std::optional<bool> boolean;
  } rows[] = {
      {std::nullopt, std::nullopt, std::nullopt}, {"", std::nullopt, std::nullopt},
      {" YES ", "yes", true},                     {"on;verbose", "on", true},
      {"yes please", "yes", true},                {"\n0\n", "0", false},
      {"Off", "off", false},                      {"2", "2", std::nullopt},
      {";;", ";;", std::nullopt},                 {"; true", "true", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value.value_or("(none)"));
    const auto value = row.value ? std::optional<std::string_view>(*row.value) : std::nullopt;
    EXPECT_EQ(TavrinEnvironmentValue::normalizedToken(value), row.token);
    EXPECT_EQ(TavrinEnvironmentValue::boolean(value), row.boolean);
    EXPECT_EQ(TavrinEnvironmentValue::isTruthy(value), row.boolean.value_or(false));
  }
}

}  // namespace
}  // namespace tavrin::kit
