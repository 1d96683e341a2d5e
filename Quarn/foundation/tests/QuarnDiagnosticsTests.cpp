#include "Quarn/foundation/QuarnDiagnostics.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "Quarn/foundation/QuarnError.hpp"
#include "Quarn/foundation/QuarnRemoteSignalingError.hpp"
#include "Quarn/foundation/QuarnRuntimeConditionError.hpp"
#include "Quarn/foundation/tests/RecordingSink.hpp"
#include "platform/foundation/Json.hpp"
#include "test-support/TestSupport.hpp"
#include "platform/concurrency/OneShot.hpp"
#include "platform/concurrency/Task.hpp"
#include "platform/foundation/PosixErrorCode.hpp"

using namespace quarn;
using namespace std::chrono_literals;
using boost::asio::awaitable;
using testsupport::eventually;
using quarn::testing::RecordingSink;
using quarn::testing::RegisteredSink;

namespace {

/// An error of a foreign domain with a code, as the platform reports them.
class DomainError : public platform::foundation::Error {
 public:
  DomainError(const char* domain, std::int64_t code) : Error("domain error", domain, code, "Foundation.NSError") {}
};

QuarnDiagnosticsErrorEvent errorEvent(QuarnDiagnosticsErrorSeverity severity,
                                      std::optional<QuarnDiagnosticsErrorMetadata> metadata) {
  QuarnDiagnosticsErrorEvent e;
  e.severity = severity;
  e.metadata = std::move(metadata);
  return e;
}

struct LogOnlySink : QuarnDiagnosticsSink {
  boost::asio::awaitable<void> recordLog(const QuarnDiagnosticsLogEvent&) override {
    ++logs;
    co_return;
  }
  std::atomic<int> logs{0};
};

struct ErrorOnlySink : QuarnDiagnosticsSink {
  boost::asio::awaitable<void> recordError(const QuarnDiagnosticsErrorEvent&) override {
    ++errors;
    co_return;
  }
  std::atomic<int> errors{0};
};

}  // namespace

TEST(QuarnDiagnosticsTests, NothingIsKeptWhileNoSinkListens) {
  ASSERT_FALSE(QuarnDiagnostics::hasRegisteredSinks());
  QuarnDiagnostics::record(QuarnDiagnosticsLogEvent{});
  QuarnDiagnostics::report(std::make_exception_ptr(QuarnError::timeout()), QuarnLogCategory::transport(),
                           QuarnDiagnosticsErrorSeverity::error, QuarnDiagnosticsErrorSource::report);
  RegisteredSink<RecordingSink> registered;
  EXPECT_TRUE(QuarnDiagnostics::hasRegisteredSinks());
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(registered.sink->logCount() + registered.sink->errorCount(), 0u);
}

TEST(QuarnDiagnosticsTests, SinksReceiveOnlyTheKindsTheyImplementInOrder) {
  RegisteredSink<LogOnlySink> logOnly;
  RegisteredSink<ErrorOnlySink> errorOnly;
  RegisteredSink<RecordingSink> all;
  for (int i = 0; i < 20; ++i) {
    QuarnDiagnosticsLogEvent log;
    log.line = static_cast<std::uint64_t>(i);
    QuarnDiagnostics::record(log);
    QuarnDiagnosticsErrorEvent error;
    error.line = static_cast<std::uint64_t>(i);
    QuarnDiagnostics::record(error);
  }
  ASSERT_TRUE(eventually([&] { return std::pair(all.sink->logCount(), all.sink->errorCount()); },
                         std::pair<std::size_t, std::size_t>(20, 20)));
  ASSERT_TRUE(eventually([&] { return logOnly.sink->logs == 20 && errorOnly.sink->errors == 20; }));
  std::lock_guard g(all.sink->lock);
  for (std::uint64_t i = 0; i < 20; ++i) {
    EXPECT_EQ(all.sink->logs[i].line, i);
    EXPECT_EQ(all.sink->errors[i].line, i);
  }
}

TEST(QuarnDiagnosticsTests, DroppingASinksLastOwnerEndsDeliveryAndReleasesIt) {
  auto kept = std::make_shared<RecordingSink>();
  const auto keptToken = QuarnDiagnostics::addSink(kept);
  auto dropped = std::make_shared<RecordingSink>();
  std::weak_ptr<RecordingSink> observer = dropped;
  const auto droppedToken = QuarnDiagnostics::addSink(dropped);
  QuarnDiagnostics::record(QuarnDiagnosticsLogEvent{});
  ASSERT_TRUE(eventually([&] { return std::pair(kept->logCount(), dropped->logCount()); },
                         std::pair<std::size_t, std::size_t>(1, 1)));

  dropped.reset();  // the bus was its only other holder
  EXPECT_TRUE(eventually([&] { return observer.expired(); }));
  QuarnDiagnostics::record(QuarnDiagnosticsLogEvent{});
  ASSERT_TRUE(eventually([&] { return kept->logCount(); }, 2));

  // With the last live sink gone the bus stops taking events.
  QuarnDiagnostics::removeSink(keptToken);
  QuarnDiagnostics::removeSink(droppedToken);
  EXPECT_FALSE(QuarnDiagnostics::hasRegisteredSinks());
  auto last = std::make_shared<RecordingSink>();
  QuarnDiagnostics::addSink(last);
  last.reset();
  QuarnDiagnostics::record(QuarnDiagnosticsLogEvent{});
  EXPECT_TRUE(eventually([] { return !QuarnDiagnostics::hasRegisteredSinks(); }));
}

TEST(QuarnDiagnosticsTests, ReportedMessagesAreTrimmedOrFallBackToTheErrorIdentity) {
  auto error = std::make_exception_ptr(QuarnRuntimeConditionError::approvalPending());
  const std::string fallback =
      "[Quarn/Session:42 open()] type=Quarn.QuarnRuntimeConditionError domain=Quarn.QuarnRuntimeConditionError code=2";
  struct Row {
    const char* name;
    std::optional<std::string> message;
    std::string expected;
  };
  const Row rows[] = {
      {"absent", std::nullopt, fallback},
      {"blank", std::string(" \n\t "), fallback},
      {"padded", std::string("\n  peer said no \r\n"), "peer said no"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto event = QuarnDiagnostics::makeErrorEvent(error, QuarnLogCategory::session(),
                                                  QuarnDiagnosticsErrorSeverity::fault,
                                                  QuarnDiagnosticsErrorSource::report, row.message, "Quarn/Session",
                                                  42, "open()");
    EXPECT_EQ(event.message, row.expected);
    EXPECT_EQ(event.metadata,
              (QuarnDiagnosticsErrorMetadata{"Quarn.QuarnRuntimeConditionError", "Quarn.QuarnRuntimeConditionError", 2}));
    EXPECT_EQ(event.severity, QuarnDiagnosticsErrorSeverity::fault);
  }
  RegisteredSink<RecordingSink> registered;
  QuarnDiagnostics::report(error, QuarnLogCategory::session(), QuarnDiagnosticsErrorSeverity::error,
                           QuarnDiagnosticsErrorSource::report);
  ASSERT_TRUE(eventually([&] { return registered.sink->errorCount(); }, 1));
  std::lock_guard g(registered.sink->lock);
  EXPECT_EQ(registered.sink->errors[0].fileID, "Quarn/QuarnDiagnosticsTests");
  EXPECT_EQ(registered.sink->errors[0].function, "TestBody()");
}

TEST(QuarnDiagnosticsTests, RunReportsOnlyFailuresAndRethrowsThem) {
  RegisteredSink<RecordingSink> registered;
  int value = platform::concurrency::runBlocking([]() -> awaitable<int> {
    auto op = []() -> awaitable<int> { co_return 7; };
    co_return co_await QuarnDiagnostics::run(QuarnLogCategory::transfer(), std::nullopt, op);
  });
  EXPECT_EQ(value, 7);
  EXPECT_THROW(platform::concurrency::runBlocking([]() -> awaitable<void> {
                 auto op = []() -> awaitable<void> {
                   throw QuarnError::resourceNotFound();
                   co_return;
                 };
                 co_await QuarnDiagnostics::run(QuarnLogCategory::transfer(), std::string("fetch failed"), op);
               }),
               QuarnError);
  ASSERT_TRUE(eventually([&] { return registered.sink->errorCount(); }, 1));
  std::this_thread::sleep_for(10ms);
  std::lock_guard g(registered.sink->lock);
  ASSERT_EQ(registered.sink->errors.size(), 1u);
  EXPECT_EQ(registered.sink->errors[0].source, QuarnDiagnosticsErrorSource::run);
  EXPECT_EQ(registered.sink->errors[0].severity, QuarnDiagnosticsErrorSeverity::error);
  EXPECT_EQ(registered.sink->errors[0].message, "fetch failed");
  EXPECT_EQ(registered.sink->errors[0].metadata->code, 8);
}

TEST(QuarnDiagnosticsTests, ContextProvidersMergeInRegistrationOrder) {
  auto provider = [](QuarnDiagnosticsContext answer) {
    return QuarnDiagnosticsContextProvider([answer]() -> awaitable<QuarnDiagnosticsContext> { co_return answer; });
  };
  auto first = QuarnDiagnostics::registerContextProvider(provider({{"path", "wifi"}, {"peers", 2}}));
  auto second = QuarnDiagnostics::registerContextProvider(provider({{"path", "wired"}, {"up", true}}));
  auto snapshot = [] {
    return platform::concurrency::runBlocking(
        []() -> awaitable<QuarnDiagnosticsContext> { co_return co_await QuarnDiagnostics::snapshotContext(); });
  };
  EXPECT_EQ(snapshot(), (QuarnDiagnosticsContext{{"path", "wired"}, {"peers", 2}, {"up", true}}));
  QuarnDiagnostics::unregisterContextProvider(second);
  EXPECT_EQ(snapshot(), (QuarnDiagnosticsContext{{"path", "wifi"}, {"peers", 2}}));
  {
    RegisteredSink<RecordingSink> registered;
    QuarnDiagnostics::removeAllSinks();
    EXPECT_FALSE(QuarnDiagnostics::hasRegisteredSinks());
  }
  EXPECT_EQ(snapshot().size(), 2u);
  QuarnDiagnostics::unregisterContextProvider(first);
  EXPECT_TRUE(snapshot().empty());
}

TEST(QuarnDiagnosticsTests, ValuesCompareByCaseAndPayload) {
  using V = QuarnDiagnosticsValue;
  EXPECT_EQ(V(1), V(std::int64_t{1}));
  EXPECT_NE(V(1), V(1.0));
  EXPECT_NE(V(std::nan("")), V(std::nan("")));
  EXPECT_EQ(V::null(), V::null());
  EXPECT_EQ(V::array({1, "a"}), V::array({1, "a"}));
  EXPECT_NE(V::array({1, "a"}), V::array({"a", 1}));
  EXPECT_EQ(V::dictionary({{"a", 1}, {"b", V::null()}}), V::dictionary({{"b", V::null()}, {"a", 1}}));
  EXPECT_EQ(V::dictionary({{"a", V::array({true, 2.5})}, {"n", V::null()}}).foundationValue().dump(),
            R"({"a":[true,2.5],"n":null})");
}

TEST(QuarnDiagnosticsTests, ActionabilityKnowsUserDependentErrors) {
  using S = QuarnDiagnosticsErrorSeverity;
  using M = QuarnDiagnosticsErrorMetadata;
  struct Row {
    const char* name;
    QuarnDiagnosticsErrorEvent event;
    bool capture;
  };
  const Row rows[] = {
      {"fault offline", errorEvent(S::fault, M{"", "NSURLErrorDomain", -1009}), true},
      {"error offline", errorEvent(S::error, M{"", "NSURLErrorDomain", -1009}), false},
      {"error without metadata", errorEvent(S::error, std::nullopt), true},
      {"posix epipe", errorEvent(S::error, M{"", "NSPOSIXErrorDomain", 32}), false},
      {"network epipe", errorEvent(S::error, M{"", "Network.NWError", 32}), true},
      {"network reset", errorEvent(S::error, M{"", "NWErrorDomain", 54}), false},
      {"cfnetwork timeout", errorEvent(S::error, M{"", "kCFErrorDomainCFNetwork", -1001}), false},
      {"cocoa 4865", errorEvent(S::error, M{"", "NSCocoaErrorDomain", 4865}), false},
      {"cloudkit 9", errorEvent(S::error, M{"", "CKErrorDomain", 9}), false},
      {"cloudkit 1", errorEvent(S::error, M{"", "CKErrorDomain", 1}), true},
      {"signalling 1", errorEvent(S::error, M{"", "Quarn.QuarnRemoteSignalingError", 1}), false},
      {"signalling 0", errorEvent(S::error, M{"", "Quarn.QuarnRemoteSignalingError", 0}), true},
      {"quarn error", errorEvent(S::error, M{"", "Quarn.QuarnError", 10}), true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(QuarnDiagnosticsActionability::shouldCaptureNonFatal(row.event), row.capture);
  }
  EXPECT_TRUE(QuarnDiagnosticsActionability::isLikelyUserDependent(QuarnRuntimeConditionError::credentialsRequired()));
  EXPECT_TRUE(QuarnDiagnosticsActionability::isLikelyUserDependent(QuarnRemoteSignalingError::invalidConfiguration()));
  EXPECT_FALSE(QuarnDiagnosticsActionability::isLikelyUserDependent(QuarnRemoteSignalingError::invalidPayload()));
  EXPECT_TRUE(QuarnDiagnosticsActionability::isLikelyUserDependent(
      platform::foundation::PosixError(platform::foundation::PosixErrorCode::etimedout)));
  // A Linux errno reaches diagnostics in the Darwin numbering: ECONNRESET 104 -> 54.
  EXPECT_EQ(QuarnDiagnosticsErrorMetadata::from(std::system_error(ECONNRESET, std::generic_category())).code, 54);
  EXPECT_TRUE(QuarnDiagnosticsActionability::isLikelyUserDependent(std::system_error(ECONNRESET, std::system_category())));
  EXPECT_FALSE(QuarnDiagnosticsActionability::isLikelyUserDependent(DomainError("CKErrorDomain", 2)));
  auto foreign = QuarnDiagnosticsErrorMetadata::from(std::runtime_error("x"));
  EXPECT_EQ(foreign, (QuarnDiagnosticsErrorMetadata{"std::runtime_error", "std::runtime_error", 1}));
}

namespace {

/// Holds delivery on its first event until released.
struct GatedSink : RecordingSink {
  boost::asio::awaitable<void> recordLog(const QuarnDiagnosticsLogEvent& event) override {
    co_await RecordingSink::recordLog(event);
    if (event.line == 0) co_await release.wait();
  }
  platform::concurrency::OneShot<void> release;
};

}  // namespace

TEST(QuarnDiagnosticsTests, AtMostTheNewest1024EventsWait) {
  RegisteredSink<GatedSink> registered;
  QuarnDiagnosticsLogEvent first;
  first.line = 0;
  QuarnDiagnostics::record(first);
  ASSERT_TRUE(eventually([&] { return registered.sink->logCount(); }, 1));
  for (std::uint64_t i = 1; i <= 3000; ++i) {
    QuarnDiagnosticsLogEvent e;
    e.line = i;
    QuarnDiagnostics::record(e);
  }
  registered.sink->release.resume();
  ASSERT_TRUE(eventually([&] { return registered.sink->logCount(); }, 1025));
  std::this_thread::sleep_for(10ms);
  std::lock_guard g(registered.sink->lock);
  ASSERT_EQ(registered.sink->logs.size(), 1025u);
  EXPECT_EQ(registered.sink->logs[1].line, 3000u - 1023u);
  EXPECT_EQ(registered.sink->logs.back().line, 3000u);
}
