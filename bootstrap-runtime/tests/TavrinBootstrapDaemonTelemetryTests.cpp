#include "bootstrap-runtime/TavrinBootstrapDaemonTelemetry.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "bootstrap-runtime/testing/AppGroupFixture.hpp"
#include "bootstrap-runtime/TavrinLogger.hpp"
#include "bootstrap-runtime/detail/JsonLinesQueueFile.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/concurrency/Task.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/log/SystemLogger.hpp"
#include "test-support/TestSupport.hpp"

namespace tavrin::bootstrap_runtime {
namespace {

namespace pf = platform::foundation;
namespace pc = platform::concurrency;
using boost::asio::awaitable;
using quarn::QuarnBootstrapTelemetryEventEnvelope;
using quarn::QuarnBootstrapTelemetryEventKind;
using quarn::QuarnTelemetryDateCoding;
using testing::AppGroupFixture;
using testing::lineCount;
using testing::numberedLines;
using Coordinator = TavrinBootstrapDaemonTelemetryCoordinator;

/// Every system-log line written while it lives.
class LogCapture {
 public:
  LogCapture() {
    token_ = platform::log::installCaptureHook([this](const platform::log::CapturedLine& line) {
      std::lock_guard guard(lock_);
      lines_.push_back(line);
    });
  }
  ~LogCapture() { platform::log::removeCaptureHook(token_); }
  std::vector<platform::log::CapturedLine> lines() const {
    std::lock_guard guard(lock_);
    return lines_;
  }
  std::vector<platform::log::CapturedLine> containing(const std::string& text) const {
    std::vector<platform::log::CapturedLine> out;
    for (auto& line : lines())
      if (line.message.find(text) != std::string::npos) out.push_back(line);
    return out;
  }

 private:
  mutable std::mutex lock_;
  std::vector<platform::log::CapturedLine> lines_;
  platform::log::CaptureToken token_ = 0;
};

class TelemetryTest : public AppGroupFixture {
 protected:
  std::filesystem::path file() const { return container() / "daemon-telemetry-queue.jsonl"; }

  std::vector<QuarnBootstrapTelemetryEventEnvelope> events() const {
    std::vector<QuarnBootstrapTelemetryEventEnvelope> out;
    for (const auto& line : pf::split(read(file()), "\n"))
      if (!line.empty())
        out.push_back(QuarnBootstrapTelemetryEventEnvelope::fromJson(pf::parseJson(line),
                                                                     QuarnTelemetryDateCoding::millisecondsSince1970));
    return out;
  }

  /// Waits until the queue file holds `count` events (the limit only ends a
  /// wait that would otherwise never end).
  bool waitForEvents(std::size_t count) const {
    return testsupport::eventually([&] { return events().size() >= count; }, std::chrono::seconds(60));
  }

  std::shared_ptr<TavrinBootstrapDaemonTelemetryCoordinator> coordinator =
      TavrinBootstrapDaemonTelemetryCoordinator::create();

  void configure(std::string appGroup = group) {
    auto body = [c = coordinator, appGroup]() -> awaitable<void> { co_await c->configure(appGroup); };
    pc::runBlocking(body);
  }
  void enableDiagnostics(bool enabled) {
    auto body = [c = coordinator, enabled]() -> awaitable<void> { co_await c->setDiagnosticsEnabled(enabled); };
    pc::runBlocking(body);
  }
  void analytics(std::string name, std::optional<std::string> message, TelemetryMetadata metadata = {}) {
    auto body = [c = coordinator, name, message, metadata]() -> awaitable<void> {
      co_await c->recordAnalytics(name, message, metadata);
    };
    pc::runBlocking(body);
  }
  void diagnostic(std::string name, std::string message, TelemetryMetadata metadata = {}) {
    auto body = [c = coordinator, name, message, metadata]() -> awaitable<void> {
      co_await c->recordDiagnostic(name, message, metadata);
    };
    pc::runBlocking(body);
  }
};

TEST_F(TelemetryTest, WritesAnalyticsAlwaysAndDiagnosticsOnlyWhenEnabled) {
  analytics("dropped.before.configure", std::nullopt);
  configure();
  diagnostic("dropped.while.disabled", "no");
  analytics("tavrin.daemon.app.launched", std::nullopt, {{"buildChannel", "unknown"}});
  enableDiagnostics(true);
  diagnostic("tavrin.daemon.log", "a line", {{"category", "host"}, {"level", "info"}});
  auto written = events();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].kind, QuarnBootstrapTelemetryEventKind::analytics);
  EXPECT_EQ(written[0].eventName, "tavrin.daemon.app.launched");
  EXPECT_FALSE(written[0].message);
  EXPECT_EQ(written[0].metadata, (TelemetryMetadata{{"buildChannel", "unknown"}}));
  EXPECT_EQ(written[1].kind, QuarnBootstrapTelemetryEventKind::diagnostic);
  EXPECT_EQ(written[1].message, "a line");
  EXPECT_NE(written[0].id, written[1].id);
  EXPECT_NEAR(written[1].timestamp.timeIntervalSince1970(), pf::Date::now().timeIntervalSince1970(), 60);
}

TEST_F(TelemetryTest, QueueKeepsItsBounds) {
  struct Row {
    const char* name;
    std::string existing;
    std::string message;
    std::size_t lines;
  };
  const Row rows[] = {
      {"1024 lines stay 1024", numberedLines(1024), "m", 1024},
      {"blank lines vanish", "a\n\n\nb\n", "m", 3},
      {"pushed over the byte limit", std::string(1'048'500, 'x') + "\n", "m", 1},
      {"a record over the limit empties the file", "a\n", std::string(1'048'576, 'y'), 0},
  };
  configure();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    write(file(), row.existing);
    analytics("e", row.message);
    auto text = read(file());
    EXPECT_EQ(lineCount(text), row.lines);
    EXPECT_LE(text.size(), 1'048'576u);
    EXPECT_EQ(text.find("line-0\n"), std::string::npos);
  }
}

TEST_F(TelemetryTest, UnreadableOrUnwritableQueueIsLeftAloneAndReportedOnce) {
  LogCapture capture;
  configure();
  enableDiagnostics(true);

  std::string big(detail::maxQueueReadBytes + 1, 'x');
  write(file(), big);
  diagnostic("e", "m");
  EXPECT_EQ(std::filesystem::file_size(file()), big.size());
  auto readFailures = capture.containing("Failed to read daemon telemetry queue: ");
  ASSERT_EQ(readFailures.size(), 1u);
  EXPECT_EQ(readFailures[0].message, "Failed to read daemon telemetry queue: File too large");
  EXPECT_EQ(readFailures[0].category, "host");
  EXPECT_EQ(readFailures[0].level, platform::log::Level::error);

  // A write that fails (here the lock cannot be taken) is logged once and feeds nothing back.
  std::filesystem::remove(file());
  std::filesystem::remove(pf::lockPathFor(file()));
  std::filesystem::create_directories(pf::lockPathFor(file()));
  diagnostic("e", "m");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto writeFailures = capture.containing("Failed to write daemon telemetry queue: ");
  ASSERT_EQ(writeFailures.size(), 1u);
  EXPECT_EQ(writeFailures[0].message, "Failed to write daemon telemetry queue: Is a directory");
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(TelemetryTest, NothingWithoutAContainer) {
  std::filesystem::remove_all(container());
  configure();
  analytics("e", std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(container()));
}

TEST_F(TelemetryTest, LoggerWritesTheSystemLogAndDiagnosticEvents) {
  LogCapture capture;
  auto shared = TavrinBootstrapDaemonTelemetryCoordinator::shared();
  auto setUp = [shared]() -> awaitable<void> {
    co_await shared->configure(std::string(group));
    co_await shared->setDiagnosticsEnabled(true);
  };
  pc::runBlocking(setUp);

  TavrinLogger::bootstrapHandoff("handoff line");
  TavrinLogger::error(TavrinLogCategory::host, pf::PosixError(pf::PosixErrorCode::eacces),
                      "Failed to write daemon telemetry queue: ");
  ASSERT_TRUE(waitForEvents(2));

  auto handoff = capture.containing("handoff line");
  ASSERT_EQ(handoff.size(), 1u);
  EXPECT_EQ(handoff[0].subsystem, TavrinLogger::subsystem);
  EXPECT_EQ(handoff[0].category, "bootstrapHandoff");
  EXPECT_EQ(handoff[0].level, platform::log::Level::info);
  auto failure = capture.containing("Failed to write daemon telemetry queue: Permission denied");
  ASSERT_EQ(failure.size(), 1u);
  EXPECT_EQ(failure[0].level, platform::log::Level::error);

  std::map<std::string, QuarnBootstrapTelemetryEventEnvelope> byName;
  for (auto& e : events()) byName.emplace(e.eventName, e);
  ASSERT_TRUE(byName.count("tavrin.daemon.log"));
  EXPECT_EQ(byName["tavrin.daemon.log"].message, "handoff line");
  EXPECT_EQ(byName["tavrin.daemon.log"].metadata, (TelemetryMetadata{{"category", "bootstrapHandoff"}, {"level", "info"}}));
  ASSERT_TRUE(byName.count("tavrin.daemon.error"));
  EXPECT_EQ(byName["tavrin.daemon.error"].message, "Failed to write daemon telemetry queue: Permission denied");
  EXPECT_EQ(byName["tavrin.daemon.error"].metadata,
            (TelemetryMetadata{{"category", "host"}, {"level", "error"}, {"errorType", "Foundation.POSIXError"}}));

  auto tearDown = [shared]() -> awaitable<void> { co_await shared->setDiagnosticsEnabled(false); };
  pc::runBlocking(tearDown);
}

TEST(TavrinLogCategoryTest, RawValues) {
  EXPECT_EQ(rawValue(TavrinLogCategory::host), "host");
  EXPECT_EQ(rawValue(TavrinLogCategory::bootstrapHandoff), "bootstrapHandoff");
  EXPECT_EQ(logCategoryFromRawValue("bootstrapHandoff"), TavrinLogCategory::bootstrapHandoff);
  EXPECT_FALSE(logCategoryFromRawValue("Host"));
}

}  // namespace
}  // namespace tavrin::bootstrap_runtime
