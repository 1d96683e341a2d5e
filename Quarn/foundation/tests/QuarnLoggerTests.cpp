#include "Quarn/foundation/QuarnLogger.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Quarn/foundation/QuarnError.hpp"
#include "Quarn/foundation/tests/RecordingSink.hpp"
#include "test-support/TestSupport.hpp"
#include "platform/log/SystemLogger.hpp"

using namespace quarn;
using testsupport::eventually;
using quarn::testing::RecordingSink;
using quarn::testing::RegisteredSink;

namespace {

/// Lines the logger writes to the system log while it lives.
struct CapturedLines {
  CapturedLines()
      : token(platform::log::installCaptureHook([this](const platform::log::CapturedLine& l) {
          if (l.subsystem != "com.quarn") return;
          std::lock_guard g(lock);
          lines.push_back(l);
        })) {}
  ~CapturedLines() { platform::log::removeCaptureHook(token); }
  std::vector<platform::log::CapturedLine> snapshot() {
    std::lock_guard g(lock);
    return lines;
  }
  std::mutex lock;
  std::vector<platform::log::CapturedLine> lines;
  platform::log::CaptureToken token;
};

std::set<std::string> names(const std::unordered_set<QuarnLogCategory>& set) {
  std::set<std::string> out;
  for (const auto& c : set) out.insert(c.rawValue());
  return out;
}

bool environmentSetsQranLog() { return std::getenv("QRAN_LOG") != nullptr; }

}  // namespace

TEST(QuarnLoggerTests, EnvironmentValueSelectsCategories) {
  using Set = std::set<std::string>;
  const Set all = {"session", "discovery", "transport", "transfer", "remote_signaling", "identity",
                   "security", "trust", "cloud", "bootstrap", "ssh", "wake_on_lan"};
  struct Row {
    const char* name;
    std::optional<std::string> value;
    Set expected;
  };
  const Row rows[] = {
      {"unset", std::nullopt, {"discovery", "transport", "transfer", "remote_signaling", "trust", "cloud"}},
      {"ALL", std::string("ALL"), all},
      {"all padded", std::string(" \tall\t "), all},
      {"None", std::string("None"), {}},
      {"empty", std::string(""), {}},
      {"spaces", std::string("   "), {}},
      {"line break around all", std::string("\nall\n"), {"all"}},
      {"list", std::string(" Transport, ,TRUST,,"), {"transport", "trust"}},
      {"custom", std::string("transport,custom"), {"transport", "custom"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(names(QuarnLogger::parseEnabledCategories(row.value)), row.expected);
  }
}

TEST(QuarnLoggerTests, LinesCarryTheCallSiteAndGoToTheirCategory) {
  if (environmentSetsQranLog()) GTEST_SKIP() << "QRAN_LOG is set";
  CapturedLines captured;
  QuarnLogger::trust("Discarded unsupported trust-store version 3.");
  int line = __LINE__ - 1;
  auto lines = captured.snapshot();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].category, "trust");
  EXPECT_EQ(lines[0].level, platform::log::Level::info);
  EXPECT_EQ(lines[0].message, "[Quarn/QuarnLoggerTests:" + std::to_string(line) +
                                  " TestBody()] Discarded unsupported trust-store version 3.");
}

TEST(QuarnLoggerTests, DisabledCategoriesNeverBuildTheirMessage) {
  if (environmentSetsQranLog()) GTEST_SKIP() << "QRAN_LOG is set";
  CapturedLines captured;
  int built = 0;
  auto producer = [&] {
    ++built;
    return std::string("text");
  };
  QuarnLogger::session(producer);
  QuarnLogger::debug(QuarnLogCategory::ssh(), producer);
  QuarnLogger::log(QuarnLogCategory("custom"), producer);
  EXPECT_EQ(built, 0);
  QuarnLogger::log(QuarnLogCategory::transfer(), producer);
  QuarnLogger::debug(QuarnLogCategory::cloud(), producer);
  QUARN_LOG(QuarnLogCategory::discovery(), "peers=" << 3);
  EXPECT_EQ(built, 2);
  QuarnLogger::error(QuarnLogCategory::session(), producer);
  QuarnLogger::fault(QuarnLogCategory::wakeOnLAN(), producer);
  EXPECT_EQ(built, 4);
  auto lines = captured.snapshot();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1].level, platform::log::Level::debug);
  EXPECT_NE(lines[2].message.find("] peers=3"), std::string::npos);
  EXPECT_EQ(lines[3].category, "session");
  EXPECT_EQ(lines[3].level, platform::log::Level::error);
  EXPECT_EQ(lines[4].level, platform::log::Level::fault);
}

TEST(QuarnLoggerTests, ErrorValuesGiveTheMessageOrTheirIdentity) {
  CapturedLines captured;
  RegisteredSink<RecordingSink> registered;
  auto error = QuarnError::timeout();
  struct Row {
    const char* name;
    std::optional<std::string> message;
    std::string expectedTail;
  };
  const Row rows[] = {
      {"no message", std::nullopt, "type=Quarn.QuarnError domain=Quarn.QuarnError code=10"},
      {"blank message", std::string("  \n "), "type=Quarn.QuarnError domain=Quarn.QuarnError code=10"},
      {"padded message", std::string("  Reply failed  "), "  Reply failed  "},
  };
  for (const auto& row : rows) QuarnLogger::error(QuarnLogCategory::bootstrap(), error, row.message);
  QuarnLogger::fault(QuarnLogCategory::bootstrap(), std::make_exception_ptr(error));

  auto lines = captured.snapshot();
  ASSERT_EQ(lines.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(rows[i].name);
    const auto& text = lines[i].message;
    ASSERT_GE(text.size(), rows[i].expectedTail.size());
    EXPECT_EQ(text.substr(text.size() - rows[i].expectedTail.size()), rows[i].expectedTail);
    EXPECT_EQ(text.rfind("[Quarn/QuarnLoggerTests:", 0), 0u);
  }
  EXPECT_EQ(lines[3].level, platform::log::Level::fault);

  ASSERT_TRUE(eventually([&] { return std::pair(registered.sink->errorCount(), registered.sink->logCount()); },
                         std::pair<std::size_t, std::size_t>(4, 4)));
  std::lock_guard g(registered.sink->lock);
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& event = registered.sink->errors[i];
    EXPECT_EQ(event.source, QuarnDiagnosticsErrorSource::logger);
    ASSERT_TRUE(event.metadata);
    EXPECT_EQ(*event.metadata, (QuarnDiagnosticsErrorMetadata{"Quarn.QuarnError", "Quarn.QuarnError", 10}));
    EXPECT_EQ(event.message, lines[i].message);
    EXPECT_EQ(registered.sink->logs[i].message, lines[i].message);
    EXPECT_EQ(registered.sink->logs[i].fileID, "Quarn/QuarnLoggerTests");
  }
  EXPECT_EQ(registered.sink->errors[3].severity, QuarnDiagnosticsErrorSeverity::fault);
  EXPECT_EQ(registered.sink->logs[3].level, QuarnLogLevel::fault);
}

TEST(QuarnLoggerTests, EventsFlowOnlyWhileASinkListens) {
  QuarnLogger::error(QuarnLogCategory::trust(), "before any sink");
  RegisteredSink<RecordingSink> registered;
  QuarnLogger::error(QuarnLogCategory::trust(), "while listening");
  ASSERT_TRUE(eventually([&] { return registered.sink->errorCount(); }, 1));
  std::lock_guard g(registered.sink->lock);
  ASSERT_EQ(registered.sink->logs.size(), 1u);
  EXPECT_NE(registered.sink->logs[0].message.find("while listening"), std::string::npos);
  EXPECT_FALSE(registered.sink->errors[0].metadata);
  EXPECT_EQ(registered.sink->errors[0].severity, QuarnDiagnosticsErrorSeverity::error);
  EXPECT_EQ(registered.sink->logs[0].date, registered.sink->errors[0].date);
}
