#include "tavrin-connectivity/TavrinDiagnosticsRecorder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "Quarn/foundation/tests/RecordingSink.hpp"
#include "test-support/TestSupport.hpp"

namespace tavrin::connectivity::diagnostics_recorder_tests {

namespace dg = ::tavrin::diagnostics;
namespace pf = ::platform::foundation;
using quarn::testing::RecordingSink;
using quarn::testing::RegisteredSink;
using testsupport::eventually;
using testsupport::runAwaitable;

TEST(TavrinDiagnosticsRecorder, TurnsLinesAndLoggerErrorsIntoBusEventsCaseForCase) {
  // The sink stays owned by this test for as long as it is registered.
  RegisteredSink<RecordingSink> registered;
  const auto date = pf::Date::fromTimeIntervalSinceReferenceDate(800'000'000.5);
  const struct {
    dg::TavrinLogCategory category;
    dg::TavrinDiagnosticsLogLevel level;
    const char* categoryText;
    quarn::QuarnLogLevel expected;
  } rows[] = {
      {dg::TavrinLogCategory::appState, dg::TavrinDiagnosticsLogLevel::info, "appstate", quarn::QuarnLogLevel::info},
      {dg::TavrinLogCategory::bootstrapHandoff, dg::TavrinDiagnosticsLogLevel::debug, "bootstrap_handoff",
       quarn::QuarnLogLevel::debug},
      {dg::TavrinLogCategory::network, dg::TavrinDiagnosticsLogLevel::error, "network", quarn::QuarnLogLevel::error},
      {dg::TavrinLogCategory::windowFilter, dg::TavrinDiagnosticsLogLevel::fault, "windowfilter",
       quarn::QuarnLogLevel::fault},
  };
  for (const auto& row : rows) {
    TavrinDiagnosticsRecorder::recordLog(date, row.category, row.level, "line", "TavrinKit/File", 42, "f()");
  }
  TavrinDiagnosticsRecorder::recordLoggerError(date, dg::TavrinLogCategory::host,
                                               dg::TavrinDiagnosticsErrorSeverity::error, "plain", "TavrinKit/File", 7,
                                               "g()", std::nullopt);
  TavrinDiagnosticsRecorder::recordLoggerError(
      date, dg::TavrinLogCategory::ssh, dg::TavrinDiagnosticsErrorSeverity::fault, "with metadata", "TavrinKit/File", 8,
      "h()", dg::TavrinDiagnosticsErrorMetadata{"T.E", "NSPOSIXErrorDomain", 54});
  ASSERT_TRUE(eventually([&] { return std::pair(registered.sink->logCount(), registered.sink->errorCount()); },
                         std::pair<std::size_t, std::size_t>(4, 2)));
  std::lock_guard guard(registered.sink->lock);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(rows[i].categoryText);
    const auto& log = registered.sink->logs[i];
    EXPECT_EQ(log, (quarn::QuarnDiagnosticsLogEvent{.date = date,
                                                    .category = quarn::QuarnLogCategory(rows[i].categoryText),
                                                    .level = rows[i].expected,
                                                    .message = "line",
                                                    .fileID = "TavrinKit/File",
                                                    .line = 42,
                                                    .function = "f()"}));
    EXPECT_EQ(log.category.rawValue(), rows[i].categoryText);
  }
  const auto& plain = registered.sink->errors[0];
  EXPECT_EQ(plain.category.rawValue(), "host");
  EXPECT_EQ(plain.severity, quarn::QuarnDiagnosticsErrorSeverity::error);
  EXPECT_EQ(plain.source, quarn::QuarnDiagnosticsErrorSource::logger);
  EXPECT_EQ(plain.line, 7u);
  EXPECT_FALSE(plain.metadata);
  const auto& detailed = registered.sink->errors[1];
  EXPECT_EQ(detailed.severity, quarn::QuarnDiagnosticsErrorSeverity::fault);
  EXPECT_EQ(detailed.date, date);
  EXPECT_EQ(detailed.metadata, (quarn::QuarnDiagnosticsErrorMetadata{"T.E", "NSPOSIXErrorDomain", 54}));
}

TEST(TavrinDiagnosticsRecorder, ConvertsNestedContextAndUnregistersOnce) {
  const dg::TavrinDiagnosticsValue::Dictionary context{
      {"outer", dg::TavrinDiagnosticsValue::dictionary(
                    {{"list", dg::TavrinDiagnosticsValue::array(
                                  {"a", true, std::int64_t(3), 2.5, dg::TavrinDiagnosticsValue::null()})},
                     {"empty", dg::TavrinDiagnosticsValue::dictionary({})}})},
      {"name", "host"}};
  const quarn::QuarnDiagnosticsContext expected{
      {"outer", quarn::QuarnDiagnosticsValue::dictionary(
                    {{"list", quarn::QuarnDiagnosticsValue::array(
                                  {"a", true, std::int64_t(3), 2.5, quarn::QuarnDiagnosticsValue::null()})},
                     {"empty", quarn::QuarnDiagnosticsValue::dictionary({})}})},
      {"name", "host"}};
  EXPECT_EQ(quarnDiagnosticsContext(context), expected);
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto token = TavrinDiagnosticsContextRegistry::registerContextProvider(
      [context, calls]() -> boost::asio::awaitable<dg::TavrinDiagnosticsValue::Dictionary> {
        calls->fetch_add(1);
        co_return context;
      });
  auto snapshot = runAwaitable(quarn::QuarnDiagnostics::snapshotContext());
  EXPECT_EQ(snapshot.at("outer"), expected.at("outer"));
  EXPECT_EQ(snapshot.at("name"), expected.at("name"));
  EXPECT_EQ(calls->load(), 1);
  TavrinDiagnosticsContextRegistry::unregisterContextProvider(token);
  TavrinDiagnosticsContextRegistry::unregisterContextProvider(token);
  snapshot = runAwaitable(quarn::QuarnDiagnostics::snapshotContext());
  EXPECT_FALSE(snapshot.contains("outer"));
  EXPECT_EQ(calls->load(), 1);
}

struct CountingInstrumentationSink : quarn::QuarnInstrumentationSink {
  boost::asio::awaitable<void> record(const quarn::QuarnInstrumentationEvent& event) override {
    std::lock_guard guard(lock);
    names.push_back(event.name());
    co_return;
  }
  std::mutex lock;
  std::vector<std::string> names;
};

TEST(TavrinDiagnosticsRecorder, BuildsNothingWithoutASinkAndForwardsStepsByName) {
  int built = 0;
  auto step = [&] {
    ++built;
    return dg::TavrinStepEvent::clientHelloSent();
  };
  TavrinInstrumentation::record(step);
  EXPECT_EQ(built, 0);
  // Owned here while registered.
  auto sink = std::make_shared<CountingInstrumentationSink>();
  auto token = quarn::QuarnInstrumentation::addSink(sink);
  TavrinInstrumentation::record(step);
  EXPECT_EQ(built, 1);
  ASSERT_TRUE(eventually(
      [&] {
        std::lock_guard guard(sink->lock);
        return sink->names.size();
      },
      1));
  {
    std::lock_guard guard(sink->lock);
    EXPECT_EQ(sink->names.front(), dg::TavrinStepEvent::clientHelloSent().name());
  }
  quarn::QuarnInstrumentation::removeSink(token);
  // With no diagnostics sink the recorder's calls have no visible effect.
  ASSERT_FALSE(quarn::QuarnDiagnostics::hasRegisteredSinks());
  TavrinDiagnosticsRecorder::recordLog(pf::Date::now(), dg::TavrinLogCategory::host,
                                       dg::TavrinDiagnosticsLogLevel::info, "dropped", "F/G", 1, "f()");
  RegisteredSink<RecordingSink> registered;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(registered.sink->logCount(), 0u);
}

TEST(TavrinDiagnosticsRecorder, ClassifiesABusErrorEventAsTheSnapshotOfTheSameFields) {
  const struct {
    const char* category;
    quarn::QuarnDiagnosticsErrorSeverity severity;
    const char* message;
    const char* fileID;
    std::optional<quarn::QuarnDiagnosticsErrorMetadata> metadata;
  } rows[] = {
      {"network", quarn::QuarnDiagnosticsErrorSeverity::error, "Connection failed: Connection refused.",
       "Quarn/QuarnNode",
       quarn::QuarnDiagnosticsErrorMetadata{"Quarn.QuarnConnectionFailure", "Quarn.QuarnConnectionFailure", 4}},
      {"host", quarn::QuarnDiagnosticsErrorSeverity::fault, "unexpected state", "TavrinKit/X", std::nullopt},
      {"client", quarn::QuarnDiagnosticsErrorSeverity::error, "cancelled", "TavrinKit/Y",
       quarn::QuarnDiagnosticsErrorMetadata{"Swift.CancellationError", "Swift.CancellationError", 1}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message);
    quarn::QuarnDiagnosticsErrorEvent event{.date = pf::Date::now(),
                                            .category = quarn::QuarnLogCategory(row.category),
                                            .severity = row.severity,
                                            .source = quarn::QuarnDiagnosticsErrorSource::run,
                                            .message = row.message,
                                            .fileID = row.fileID,
                                            .line = 99,
                                            .function = "run()",
                                            .metadata = row.metadata};
    dg::TavrinDiagnosticsErrorEventSnapshot snapshot{
        .category = row.category,
        .severity = row.severity == quarn::QuarnDiagnosticsErrorSeverity::fault
                        ? dg::TavrinDiagnosticsErrorSeverity::fault
                        : dg::TavrinDiagnosticsErrorSeverity::error,
        .message = row.message,
        .fileID = row.fileID,
        .function = "run()",
        .metadata = std::nullopt};
    if (row.metadata)
      snapshot.metadata =
          dg::TavrinDiagnosticsErrorMetadata{row.metadata->typeName, row.metadata->domain, row.metadata->code};
    EXPECT_EQ(dg::TavrinDiagnosticsSubmissionPolicy::classification(event),
              dg::TavrinDiagnosticsSubmissionPolicy::classification(snapshot));
  }
}

}  // namespace tavrin::connectivity::diagnostics_recorder_tests
