#include "TavrinKit/TavrinLogger.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "Quarn/foundation/tests/RecordingSink.hpp"
#include "TavrinKit/detail/DiagnosticsRecorderBridge.hpp"
#include "TavrinKit/detail/KitSystemLog.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/Text.hpp"
#include "test-support/TestSupport.hpp"

namespace tavrin::kit {
namespace {

using Category = TavrinLogger::Category;
using Level = TavrinLogger::Level;
using diagnostics::TavrinDiagnosticsErrorSeverity;

struct SystemLine {
  Category category;
  Level level;
  std::string subsystem;
  std::string systemCategory;
  std::string text;
};

class Recorder : public detail::DiagnosticsRecorderObserver {
 public:
  void recordLog(const detail::RecordedLog& log) override {
    std::lock_guard guard(mutex);
    logs.push_back(log);
  }
  void recordLoggerError(const detail::RecordedLoggerError& error) override {
    std::lock_guard guard(mutex);
    errors.push_back(error);
  }
  std::mutex mutex;
  std::vector<detail::RecordedLog> logs;
  std::vector<detail::RecordedLoggerError> errors;
};

class Sink : public TavrinLogger::StreamLogSink {
 public:
  void record(const TavrinLogger::StreamLogEvent& event) override { events.push_back(event); }
  std::vector<TavrinLogger::StreamLogEvent> events;
};

// Captures the three places a line goes to.
class TavrinLoggerTests : public ::testing::Test {
 protected:
  void SetUp() override {
    detail::KitSystemLog::setCapture([this](Category c, Level l, const std::string& s, const std::string& sc,
                                            const std::string& t) { system.push_back({c, l, s, sc, t}); });
    recorder = std::make_shared<Recorder>();
    detail::setDiagnosticsRecorderObserver(recorder);
    sink = std::make_shared<Sink>();
    TavrinLogger::setStreamLogSink(sink);
  }
  void TearDown() override {
    detail::KitSystemLog::setCapture(nullptr);
    detail::setDiagnosticsRecorderObserver(nullptr);
    TavrinLogger::setStreamLogSink(nullptr);
  }

  std::vector<SystemLine> system;
  std::shared_ptr<Recorder> recorder;
  std::shared_ptr<Sink> sink;
};

TEST(TavrinLoggerSwitchTests, SelectsCategoriesFromTheEnvironmentValue) {
  using Set = std::unordered_set<Category>;
  const Set defaults{Category::host, Category::client, Category::appState, Category::stream, Category::decoder,
                     Category::renderer};
  const Set all(diagnostics::allCases().begin(), diagnostics::allCases().end());
  const struct {
    const char* name;
    std::optional<std::string_view> value;
    Set expected;
  } rows[] = {
      {"unset", std::nullopt, defaults},
      {"empty", "", {}},
      {"none", "none", {}},
      {"separators only", " ,; \t", {}},
      {"all beside none", "all,none", {}},
      {"none beside all, other order", "NONE all", {}},
      {"all in capitals", "ALL", all},
      {"names with case, underscores and mixed separators", "Host; app_state  stream", {Category::host, Category::appState, Category::stream}},
      {"hyphenated raw value", "bootstrap-handoff", {Category::bootstrapHandoff}},
      {"underscored raw value", "bootstrap_handoff,wol", {Category::bootstrapHandoff, Category::wol}},
      {"two words are two tokens", "window filter", {}},
      {"joined words", "windowfilter", {Category::windowFilter}},
      {"near miss", "hosts", {}},
      {"unknown tokens are ignored", "bogus,ssh", {Category::ssh}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(TavrinLogger::categories(row.value), row.expected);
  }
  EXPECT_EQ(TavrinLogger::environmentTokens(" App-State ;;WOL,\nx_y "), (std::vector<std::string>{"appstate", "wol", "xy"}));
  EXPECT_EQ(TavrinLogger::category("bootstraphandoff"), Category::bootstrapHandoff);
  EXPECT_EQ(TavrinLogger::category("bootstrap_handoff"), std::nullopt);
}

TEST(TavrinLoggerSwitchTests, TheEnabledSetIsFixedAtFirstUse) {
  const auto value = platform::foundation::environmentValue("TAVRIN_LOG");
  const auto expected = TavrinLogger::categories(value ? std::optional<std::string_view>(*value) : std::nullopt);
  EXPECT_EQ(TavrinLogger::enabledCategories(), expected);
  ::setenv("TAVRIN_LOG", value && *value == "none" ? "all" : "none", 1);
  EXPECT_EQ(TavrinLogger::enabledCategories(), expected);
  for (auto category : diagnostics::allCases()) EXPECT_EQ(TavrinLogger::isEnabled(category), expected.contains(category));
  if (value) ::setenv("TAVRIN_LOG", value->c_str(), 1);
  else ::unsetenv("TAVRIN_LOG");
}

TEST_F(TavrinLoggerTests, WritesTheBracketedLineToEveryPlaceAndForwardsEachNamedStream) {
  const struct {
    const char* message;
    std::optional<std::uint16_t> streamID;
    const char* written;
    std::vector<std::uint16_t> streams;
    bool starts;
  } rows[] = {
      {"", std::nullopt, "", {}, false},
      {"stream=7 started", 7, "stream=7 started", {7}, false},
      {"stream=12 ready", 1, "stream=12 ready", {1, 12}, false},
      {"ready", 4, "stream=4 ready", {4}, false},
      {"STREAM=4 ready", 4, "stream=4 STREAM=4 ready", {4}, false},
      {"stream=42 up", 4, "stream=42 up", {4, 42}, false},
      {"Stream=3 StreamID:4 stream 5 streamid=6", std::nullopt, "Stream=3 StreamID:4 stream 5 streamid=6", {3, 4, 5, 6}, false},
      {"stream=3 streamid:9 STREAM 3", std::nullopt, "stream=3 streamid:9 STREAM 3", {3, 9}, false},
      {"streamID: 9", std::nullopt, "streamID: 9", {}, false},
      {"stream=70000 stream=99999999999999999999", std::nullopt, "stream=70000 stream=99999999999999999999", {}, false},
      {"upstream=8 stream=007 stream=-2 stream=", std::nullopt, "upstream=8 stream=007 stream=-2 stream=", {7, 8}, false},
      {"stream=5 stream=5", std::nullopt, "stream=5 stream=5", {5}, false},
      {"event=stream_boundary phase=start stream=2", std::nullopt, "event=stream_boundary phase=start stream=2", {2}, true},
      {"phase=starting EVENT=STREAM_BOUNDARY stream=2", std::nullopt, "phase=starting EVENT=STREAM_BOUNDARY stream=2", {2}, true},
      {"event=stream_boundary stream=2", std::nullopt, "event=stream_boundary stream=2", {2}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message);
    system.clear();
    recorder->logs.clear();
    sink->events.clear();
    TavrinLogger::emit(Category::stream, Level::info, row.message, "TavrinKit/StreamModel", 42, "start()", std::nullopt,
                       row.streamID);
    const std::string line = std::string("[TavrinKit/StreamModel:42 start()] ") + row.written;
    ASSERT_EQ(system.size(), 1u);
    EXPECT_EQ(system[0].text, line);
    EXPECT_EQ(system[0].subsystem, "com.tavrin");
    EXPECT_EQ(system[0].systemCategory, "stream");
    EXPECT_EQ(system[0].level, Level::info);
    ASSERT_EQ(recorder->logs.size(), 1u);
    EXPECT_EQ(recorder->logs[0].message, line);
    EXPECT_EQ(recorder->logs[0].fileID, "TavrinKit/StreamModel");
    EXPECT_EQ(recorder->logs[0].line, 42u);
    EXPECT_EQ(recorder->logs[0].function, "start()");
    std::vector<std::uint16_t> forwarded;
    for (const auto& event : sink->events) {
      forwarded.push_back(event.streamID);
      EXPECT_EQ(event.message, line);
      EXPECT_EQ(event.date, recorder->logs[0].date);
      EXPECT_EQ(event.startsNewStreamLog, row.starts);
      EXPECT_EQ(event.category, Category::stream);
    }
    EXPECT_EQ(forwarded, row.streams);
    EXPECT_TRUE(recorder->errors.empty());
  }
}

TEST_F(TavrinLoggerTests, InfoAndDebugFollowTheSwitchWhileErrorsAndFaultsAlwaysWrite) {
  for (auto category : diagnostics::allCases()) {
    SCOPED_TRACE(std::string(diagnostics::rawValue(category)));
    const bool on = TavrinLogger::isEnabled(category);
    int produced = 0;
    auto message = [&] {
      ++produced;
      return std::string("m");
    };
    TavrinLogger::log(category, message, "F/G", 1, "f()");
    TavrinLogger::debug(category, message, "F/G", 2, "f()");
    EXPECT_EQ(produced, on ? 2 : 0);
    TavrinLogger::error(category, message, "F/G", 3, "f()");
    TavrinLogger::fault(category, message, "F/G", 4, "f()");
    EXPECT_EQ(produced, on ? 4 : 2);
  }
  std::size_t enabled = TavrinLogger::enabledCategories().size();
  ASSERT_EQ(system.size(), enabled * 2 + 21 * 2);
  ASSERT_EQ(recorder->errors.size(), 42u);
  for (std::size_t i = 0; i < recorder->errors.size(); ++i) {
    const auto& error = recorder->errors[i];
    EXPECT_EQ(error.severity, i % 2 == 0 ? TavrinDiagnosticsErrorSeverity::error : TavrinDiagnosticsErrorSeverity::fault);
    EXPECT_EQ(error.message, std::string("[F/G:") + (i % 2 == 0 ? "3" : "4") + " f()] m");
    EXPECT_FALSE(error.metadata.has_value());
  }
  EXPECT_EQ(system.back().level, Level::fault);
}

TEST_F(TavrinLoggerTests, PerCategoryEntryPointsWriteUnderTheirOwnCategory) {
  using Entry = void (*)(const char* const&, std::string_view, std::uint64_t, std::string_view);
  const std::pair<Entry, Category> entries[] = {
      {&TavrinLogger::timing<const char* const&>, Category::timing}, {&TavrinLogger::metrics<const char* const&>, Category::metrics},
      {&TavrinLogger::capture<const char* const&>, Category::capture}, {&TavrinLogger::encoder<const char* const&>, Category::encoder},
      {&TavrinLogger::decoder<const char* const&>, Category::decoder}, {&TavrinLogger::client<const char* const&>, Category::client},
      {&TavrinLogger::host<const char* const&>, Category::host}, {&TavrinLogger::renderer<const char* const&>, Category::renderer},
      {&TavrinLogger::appState<const char* const&>, Category::appState}, {&TavrinLogger::stream<const char* const&>, Category::stream},
      {&TavrinLogger::discovery<const char* const&>, Category::discovery}, {&TavrinLogger::network<const char* const&>, Category::network},
      {&TavrinLogger::menuBar<const char* const&>, Category::menuBar}, {&TavrinLogger::bootstrap<const char* const&>, Category::bootstrap},
      {&TavrinLogger::ssh<const char* const&>, Category::ssh}, {&TavrinLogger::wol<const char* const&>, Category::wol},
      {&TavrinLogger::bootstrapHandoff<const char* const&>, Category::bootstrapHandoff},
  };
  for (const auto& [entry, category] : entries) {
    SCOPED_TRACE(std::string(diagnostics::rawValue(category)));
    system.clear();
    const char* const text = "hello";
    entry(text, "M/F", 9, "g()");
    if (!TavrinLogger::isEnabled(category)) {
      EXPECT_TRUE(system.empty());
      continue;
    }
    ASSERT_EQ(system.size(), 1u);
    EXPECT_EQ(system[0].category, category);
    EXPECT_EQ(system[0].systemCategory, diagnostics::rawValue(category));
    EXPECT_EQ(system[0].text, "[M/F:9 g()] hello");
    EXPECT_EQ(system[0].level, Level::info);
  }
  system.clear();
  TavrinLogger::emitIfEnabled(Category::timing, "ready text", "M/F", 1, "g()");
  EXPECT_EQ(system.size(), TavrinLogger::isEnabled(Category::timing) ? 1u : 0u);
}

TEST_F(TavrinLoggerTests, ErrorValueLinesCarryTheMessageOrTheErrorSummary) {
  const platform::foundation::Error failure("Connection failed.", "Quarn.QuarnError", 3, "Quarn.QuarnError");
  const struct {
    const char* name;
    std::optional<std::string> message;
    std::string written;
  } rows[] = {
      {"no message", std::nullopt, "type=Quarn.QuarnError domain=Quarn.QuarnError code=3"},
      {"blank message", std::string(" \n\t "), "type=Quarn.QuarnError domain=Quarn.QuarnError code=3"},
      {"message with blanks", std::string(" x "), " x "},
      {"the caller's prefix", std::string("OpenDirectory credential verification failed: "),
       "OpenDirectory credential verification failed: "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    recorder->errors.clear();
    system.clear();
    TavrinLogger::error(Category::host, failure, row.message, "TavrinBootstrapShared/UnlockManager", 7, "verify()");
    TavrinLogger::fault(Category::timing, std::make_exception_ptr(failure), row.message, "X/Y", 8, "z()");
    ASSERT_EQ(system.size(), 2u);
    EXPECT_EQ(system[0].text, "[TavrinBootstrapShared/UnlockManager:7 verify()] " + row.written);
    EXPECT_EQ(system[0].level, Level::error);
    EXPECT_EQ(system[1].level, Level::fault);
    ASSERT_EQ(recorder->errors.size(), 2u);
    const diagnostics::TavrinDiagnosticsErrorMetadata metadata{"Quarn.QuarnError", "Quarn.QuarnError", 3};
    EXPECT_EQ(recorder->errors[0].metadata, metadata);
    EXPECT_EQ(recorder->errors[1].metadata, metadata);
    EXPECT_EQ(recorder->errors[1].severity, TavrinDiagnosticsErrorSeverity::fault);
  }
}

TEST_F(TavrinLoggerTests, TheSinkIsHeldWeaklyAndReplacedByTheLastRegistration) {
  TavrinLogger::emit(Category::host, Level::info, "stream=1", "A/B", 1, "c()", std::nullopt, std::nullopt);
  EXPECT_EQ(sink->events.size(), 1u);

  auto second = std::make_shared<Sink>();
  TavrinLogger::setStreamLogSink(second);
  TavrinLogger::emit(Category::host, Level::info, "stream=2", "A/B", 1, "c()", std::nullopt, std::nullopt);
  EXPECT_EQ(sink->events.size(), 1u);
  EXPECT_EQ(second->events.size(), 1u);

  std::weak_ptr<Sink> watch = second;
  second.reset();
  EXPECT_TRUE(watch.expired()) << "the logger must not keep the sink alive";
  TavrinLogger::emit(Category::host, Level::info, "stream=3", "A/B", 1, "c()", std::nullopt, std::nullopt);
  TavrinLogger::setStreamLogSink(nullptr);
  TavrinLogger::emit(Category::host, Level::error, "stream=4", "A/B", 1, "c()", std::nullopt, std::nullopt);
  EXPECT_EQ(sink->events.size(), 1u);
  EXPECT_EQ(recorder->logs.size(), 4u);
  EXPECT_EQ(recorder->errors.size(), 1u);
}

TEST_F(TavrinLoggerTests, LinesAndLoggerErrorsReachTheDiagnosticsBus) {
  // The sink is owned here for the whole test: the bus may hold it weakly.
  quarn::testing::RegisteredSink<quarn::testing::RecordingSink> registered;
  TavrinLogger::error(Category::appState, std::runtime_error("boom"), "failed", "TavrinKit/Probe", 9, "run()");
  TavrinLogger::fault(Category::bootstrapHandoff, std::string("gone"), "TavrinKit/Probe", 10, "run()");
  ASSERT_TRUE(
      testsupport::eventually([&] { return registered.sink->logCount() >= 2 && registered.sink->errorCount() >= 2; }));
  std::lock_guard guard(registered.sink->lock);
  const auto& logs = registered.sink->logs;
  const auto& errors = registered.sink->errors;
  EXPECT_EQ(logs[0].category.rawValue(), "appstate");
  EXPECT_EQ(logs[0].level, quarn::QuarnLogLevel::error);
  EXPECT_EQ(logs[0].fileID, "TavrinKit/Probe");
  EXPECT_EQ(logs[0].line, 9u);
  EXPECT_EQ(logs[1].category.rawValue(), "bootstrap_handoff");
  EXPECT_EQ(logs[1].level, quarn::QuarnLogLevel::fault);
  EXPECT_EQ(errors[0].source, quarn::QuarnDiagnosticsErrorSource::logger);
  EXPECT_EQ(errors[0].severity, quarn::QuarnDiagnosticsErrorSeverity::error);
  EXPECT_EQ(errors[0].message, logs[0].message);
  ASSERT_TRUE(errors[0].metadata);
  EXPECT_EQ(errors[1].severity, quarn::QuarnDiagnosticsErrorSeverity::fault);
  EXPECT_FALSE(errors[1].metadata);
}

}  // namespace
}  // namespace tavrin::kit
