// The advertiser driven by the scripted shim: confirmations, failures,
// pending stops, and overlapping start, update and cancel.
#include "QuarnPlatformAdapters/tests/DNSTestSupport.hpp"

using namespace dnstest;
using platform::concurrency::Task;

namespace {

QuarnTXTRecord txt(std::vector<QuarnTXTRecord::Entry> entries) { return QuarnTXTRecord(std::move(entries)); }

std::shared_ptr<QuarnDNSServiceAdvertiser> advertiser(QuarnTXTRecord record = {}) {
  return QuarnPlatformDNSServiceBackend().makeAdvertiser(QuarnDNSServiceIdentity("My.Mac", "_quarn._tcp", "local"),
                                                         std::nullopt, 4242, record);
}

template <typename A>
awaitable<std::optional<QuarnNetworkError>> failureOf(A operation) {
  try {
    co_await std::move(operation);
  } catch (const QuarnNetworkError& error) {
    co_return error;
  }
  co_return std::nullopt;
}

/// Waits (bounded) until the shim has seen `count` registration starts.
awaitable<void> waitForStarts(ScriptedShim& shim, std::size_t count) {
  for (int i = 0; i < 1000 && shim.advertiserStarts().size() < count; ++i)
    co_await platform::concurrency::sleepFor(std::chrono::milliseconds(2));
}

}  // namespace

class QuarnPlatformDNSServiceAdvertiserTests : public ScriptedShimTest {};

TEST_F(QuarnPlatformDNSServiceAdvertiserTests, StartReturnsOnceTheShimConfirms) {
  runCheck([&]() -> awaitable<void> {
    auto record = txt({QuarnTXTRecord::Entry::fromString("proto", "1"), QuarnTXTRecord::Entry::fromString("e", "")});
    auto ad = advertiser(record);
    auto start = Task<void>::spawn([ad] { return ad->start(); });
    co_await waitForStarts(shim, 1);
    auto registration = shim.advertiserStarts().at(0);
    require(registration.instanceName == "My\\.Mac._quarn._tcp.local", registration.instanceName);
    require(registration.port == 4242 && registration.txt.size() == 2 && registration.txt[1].second.empty(),
            "the TXT pairs were not handed over");
    require(!start.isFinished(), "start returned before the confirmation");
    shim.reportStatus(0);
    co_await start.value();
    auto again = co_await failureOf(ad->start());
    require(again && again->detail() == "DNS-SD advertiser is already active.", "a second start");
    co_await ad->cancel();
    co_await ad->cancel();
    require(shim.advertiserStops() == 1 && shim.contextReleases() == 1, "not withdrawn and released once");
    auto update = co_await failureOf(ad->update({}));
    require(update && update->networkCode() == QuarnNetworkErrorCode::cancelled &&
                update->detail() == "DNS-SD advertiser is cancelled.",
            "an update after cancel");
    auto restart = co_await failureOf(ad->start());
    require(restart && restart->detail() == "DNS-SD advertiser is already active.", "a start after cancel");
  });
}

TEST_F(QuarnPlatformDNSServiceAdvertiserTests, FirstReportsAndStartFailuresBecomeRegistrationErrors) {
  struct Row {
    const char* name;
    std::uint32_t status;
    bool atStart;
    QuarnNetworkErrorCode code;
    const char* detail;
  };
  const Row rows[] = {
      {"collision", 52, false, QuarnNetworkErrorCode::invalidConfiguration,
       "DNS-SD service name collides with an existing registration (status 52)."},
      {"aborted is no cancellation here", 995, false, QuarnNetworkErrorCode::other,
       "DNS-SD service registration failed (status 995)."},
      {"refused start", 50, true, QuarnNetworkErrorCode::other, "DNS-SD service registration failed (status 50)."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    shim.reset();
    if (row.atStart) shim.failAdvertiserStarts(row.status);
    runCheck([&]() -> awaitable<void> {
      auto ad = advertiser();
      auto start = Task<std::optional<QuarnNetworkError>>::spawn([ad] { return failureOf(ad->start()); });
      co_await waitForStarts(shim, 1);
      if (!row.atStart) shim.reportStatus(row.status);
      auto failure = co_await start.value();
      require(failure && failure->networkCode() == row.code && failure->detail() == row.detail,
              failure ? failure->detail() : "no failure");
      require(shim.contextReleases() == 1, "the context was not given back");
      // Back to idle: a new start registers again.
      shim.failAdvertiserStarts(0);
      auto retry = Task<void>::spawn([ad] { return ad->start(); });
      co_await waitForStarts(shim, 2);
      shim.reportStatus(0);
      co_await retry.value();
      co_await ad->cancel();
    });
  }
}

TEST_F(QuarnPlatformDNSServiceAdvertiserTests, TXTValuesMustBeUTF8WithoutNul) {
  runCheck([&]() -> awaitable<void> {
    const char* text = "The platform DNS-SD API requires UTF-8 TXT values without NUL bytes.";
    std::vector<QuarnTXTRecord> bad = {
        txt({QuarnTXTRecord::Entry("flag", std::nullopt)}),
        txt({QuarnTXTRecord::Entry("k", platform::foundation::Bytes{0xC3, 0x28})}),
        txt({QuarnTXTRecord::Entry("k", platform::foundation::Bytes{'a', 0, 'b'})}),
    };
    for (auto& record : bad) {
      auto failure = co_await failureOf(advertiser(record)->start());
      require(failure && failure->networkCode() == QuarnNetworkErrorCode::invalidConfiguration &&
                  failure->detail() == text,
              "a TXT value was not refused");
    }
    require(shim.advertiserStarts().empty(), "a refused record reached the shim");
  });
}

TEST_F(QuarnPlatformDNSServiceAdvertiserTests, AReportDuringTheStartCallConfirmsIt) {
  runCheck([&]() -> awaitable<void> {
    shim.reportDuringAdvertiserStart(0);
    auto ad = advertiser();
    co_await ad->start();
    co_await ad->cancel();
  });
}

TEST_F(QuarnPlatformDNSServiceAdvertiserTests, UpdateReplacesTheRecordInPlace) {
  runCheck([&]() -> awaitable<void> {
    auto ad = advertiser();
    // Before the start only the record changes; the start publishes it.
    const auto first = txt({QuarnTXTRecord::Entry::fromString("v", "1")});
    co_await ad->update(first);
    auto start = Task<void>::spawn([ad] { return ad->start(); });
    co_await waitForStarts(shim, 1);
    require(shim.advertiserStarts().at(0).txt.at(0).second == "1", "the start did not publish the stored record");
    shim.reportStatus(0);
    co_await start.value();
    const auto second = txt({QuarnTXTRecord::Entry::fromString("v", "2"), QuarnTXTRecord::Entry::fromString("e", "")});
    co_await ad->update(second);
    auto updates = shim.txtUpdates();
    require(updates.size() == 1 && updates[0].size() == 2 && updates[0][0].second == "2",
            "the record was not handed to the shim");
    require(shim.advertiserStarts().size() == 1 && shim.advertiserStops() == 0, "the update withdrew and registered");
    // A refused update keeps the registration and reports the shim's status.
    shim.answerTXTUpdatesWith(87);
    auto refused = co_await failureOf(ad->update({}));
    require(refused && refused->detail() == "DNS-SD service registration failed (status 87).", "a refused update");
    const auto flagOnly = txt({QuarnTXTRecord::Entry("flag", std::nullopt)});
    auto bad = co_await failureOf(ad->update(flagOnly));
    require(bad && bad->networkCode() == QuarnNetworkErrorCode::invalidConfiguration, "a value the shim cannot take");
    require(shim.txtUpdates().size() == 2, "an invalid record reached the shim");
    co_await ad->cancel();
  });
}

TEST_F(QuarnPlatformDNSServiceAdvertiserTests, AConfirmedRegistrationReportedGoneReachesTheFailureHandlerOnce) {
  runCheck([&]() -> awaitable<void> {
    auto ad = advertiser();
    auto failures = std::make_shared<std::vector<QuarnNetworkError>>();
    auto lock = std::make_shared<std::mutex>();
    ad->setFailureHandler([failures, lock](QuarnNetworkError error) {
      std::lock_guard guard(*lock);
      failures->push_back(std::move(error));
    });
    auto start = Task<void>::spawn([ad] { return ad->start(); });
    co_await waitForStarts(shim, 1);
    shim.reportStatus(0);
    co_await start.value();
    shim.reportStatus(0);  // established again (a rename): nothing to report
    shim.reportStatus(1062);
    shim.reportStatus(31);
    for (int i = 0; i < 1000 && shim.advertiserReleases() < 1; ++i)
      co_await platform::concurrency::sleepFor(std::chrono::milliseconds(2));
    {
      std::lock_guard guard(*lock);
      require(failures->size() == 1 && failures->at(0).detail() == "DNS-SD service registration failed (status 1062).",
              "the loss was not reported exactly once");
    }
    require(shim.advertiserStops() == 1 && shim.contextReleases() == 1, "the lost registration was not released");
    auto update = co_await failureOf(ad->update({}));
    require(update && update->detail() == "DNS-SD service registration failed (status 1062).",
            "an update of a lost registration");
    co_await ad->cancel();
    require(shim.advertiserStops() == 1, "withdrawn twice");
  });
}

TEST_F(QuarnPlatformDNSServiceAdvertiserTests, CancelWakesAWaitingStartAndOverlapsNeverHang) {
  runCheck([&]() -> awaitable<void> {
    auto ad = advertiser();
    auto start = Task<std::optional<QuarnNetworkError>>::spawn([ad] { return failureOf(ad->start()); });
    co_await waitForStarts(shim, 1);
    // An update and a cancel while the start waits for a report that never comes.
    auto update = Task<std::optional<QuarnNetworkError>>::spawn([ad] { return failureOf(ad->update({})); });
    co_await platform::concurrency::sleepFor(std::chrono::milliseconds(20));
    co_await ad->cancel();
    auto started = co_await start.value();
    require(started && started->networkCode() == QuarnNetworkErrorCode::cancelled &&
                started->detail() == "DNS-SD advertiser cancelled.",
            "the waiting start was not woken by cancel");
    auto updated = co_await update.value();
    require(updated && updated->detail() == "DNS-SD advertiser is cancelled.", "the overlapping update");
    require(shim.advertiserStops() == 1 && shim.contextReleases() == 1, "the registration was not withdrawn");
    require(shim.advertiserStarts().size() == 1, "the update registered after the cancel");
  });
}

TEST_F(QuarnPlatformDNSServiceAdvertiserTests, CancellingTheWaitingTaskCancelsTheAdvertiser) {
  runCheck([&]() -> awaitable<void> {
    auto ad = advertiser();
    auto start = Task<std::optional<QuarnNetworkError>>::spawn([ad] { return failureOf(ad->start()); });
    co_await waitForStarts(shim, 1);
    start.cancel();
    auto failure = co_await start.value();
    require(failure && failure->detail() == "DNS-SD advertiser cancelled.", "the cancelled task's start");
    for (int i = 0; i < 1000 && shim.advertiserStops() < 1; ++i)
      co_await platform::concurrency::sleepFor(std::chrono::milliseconds(2));
    require(shim.advertiserStops() == 1, "the registration was not withdrawn");
    auto update = co_await failureOf(ad->update({}));
    require(update && update->detail() == "DNS-SD advertiser is cancelled.", "the advertiser is not cancelled");
  });
}
