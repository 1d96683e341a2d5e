// The browser driven by the scripted shim: callbacks from foreign threads,
// in the orders that the ledger, expiry and bounds must handle.
#include "QuarnPlatformAdapters/tests/DNSTestSupport.hpp"
#include "platform/concurrency/Actor.hpp"

using namespace dnstest;

namespace {

using Script = std::function<void(ScriptedShim&)>;

/// Starts a browser, runs the script, emits the marker; the events before it.
std::string browse(ScriptedShim& shim, const Script& script) {
  std::string seen;
  runCheck([&]() -> awaitable<void> {
    auto browser = QuarnPlatformDNSServiceBackend().makeBrowser(QuarnDNSServiceConfiguration("_quarn._tcp", "local"));
    auto events = co_await browser->makeEventStream();
    co_await browser->start();
    script(shim);
    shim.emitBrowse(1, 0, std::nullopt);
    seen = kinds(co_await untilMarker(events));
    co_await browser->cancel();
  });
  return seen;
}

}  // namespace

class QuarnPlatformDNSServiceBrowserTests : public ScriptedShimTest {};

TEST_F(QuarnPlatformDNSServiceBrowserTests, LedgerOrderingsDecideWhatIsKnown) {
  struct Row {
    const char* name;
    Script script;
    const char* expected;
  };
  const Row rows[] = {
      {"resolved twice: added then changed",
       [](ScriptedShim& s) {
         s.emitBrowse(2, 0, record("a", 1, 1));
         s.emitBrowse(3, 0, record("a", 2, 1));
       },
       "added(a@1) changed(a@1)"},
      {"one identity per interface",
       [](ScriptedShim& s) {
         s.emitBrowse(2, 0, record("a", 1, 1));
         s.emitBrowse(2, 0, record("a", 2, 2));
       },
       "added(a@1) added(a@2)"},
      {"time to live 0: added then removed",
       [](ScriptedShim& s) { s.emitBrowse(2, 0, record("a", 1, 1, 0)); }, "added(a@1) removed(a@1)"},
      {"port 0 is dropped and leaves no sequence",
       [](ScriptedShim& s) {
         s.emitBrowse(2, 0, record("a", 9, 1, 120, 0));
         s.emitBrowse(2, 0, record("a", 3, 1));
       },
       "added(a@1)"},
      {"an older unscoped removal covers nothing",
       [](ScriptedShim& s) {
         s.emitBrowse(2, 0, record("a", 5, 2));
         s.emitBrowse(4, 0, removal("a", 4, 0));
       },
       "added(a@2)"},
      {"a resolve older than an unscoped removal is refused",
       [](ScriptedShim& s) {
         s.emitBrowse(4, 0, removal("a", 7, 0));
         s.emitBrowse(2, 0, record("a", 6, 3));
       },
       ""},
      {"an unscoped removal takes only what it is newer than",
       [](ScriptedShim& s) {
         s.emitBrowse(2, 0, record("a", 3, 1));
         s.emitBrowse(2, 0, record("a", 9, 2));
         s.emitBrowse(4, 0, removal("a", 8, 0));
       },
       "added(a@1) added(a@2) removed(a@1)"},
      {"a scoped removal takes its interface only",
       [](ScriptedShim& s) {
         s.emitBrowse(2, 0, record("a", 1, 1));
         s.emitBrowse(2, 0, record("a", 2, 2));
         s.emitBrowse(2, 0, record("a", 3, 0));
         s.emitBrowse(4, 0, removal("a", 4, 1));
       },
       "added(a@1) added(a@2) added(a@0) removed(a@1)"},
      {"a stale resolve is dropped",
       [](ScriptedShim& s) {
         s.emitBrowse(2, 0, record("a", 5, 1));
         s.emitBrowse(3, 0, record("a", 4, 1));
       },
       "added(a@1)"},
      {"unreadable callbacks fail without ending the browse",
       [](ScriptedShim& s) {
         s.emitBrowse(2, 0, std::nullopt);
         s.emitBrowse(5, 9003, std::nullopt);
         s.emitBrowse(2, 0, record("a", 1, 1));
       },
       "failed failed added(a@1)"},
      {"a name that does not split is ignored",
       [](ScriptedShim& s) {
         auto bad = record("a", 1, 1);
         bad.instanceName = "nodots";
         s.emitBrowse(2, 0, bad);
       },
       ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    shim.reset();
    EXPECT_EQ(browse(shim, row.script), row.expected);
  }
}

TEST_F(QuarnPlatformDNSServiceBrowserTests, FailuresCarryTheirTexts) {
  runCheck([&]() -> awaitable<void> {
    auto browser = QuarnPlatformDNSServiceBackend().makeBrowser(QuarnDNSServiceConfiguration("_quarn._tcp", "local"));
    auto events = co_await browser->makeEventStream();
    co_await browser->start();
    auto duplicate = record("a", 1, 1);
    duplicate.txt = {{"k", "1"}, {"K", "2"}};
    shim.emitBrowse(2, 0, duplicate);
    shim.emitBrowse(5, 9005, std::nullopt);
    shim.emitBrowse(1, 0, std::nullopt);
    auto seen = co_await untilMarker(events);
    require(seen.size() == 2, "expected two failures, saw " + kinds(seen));
    require(seen[0].error()->detail().rfind("Rejected malformed DNS-SD TXT properties: ", 0) == 0,
            seen[0].error()->detail());
    require(seen[1].error()->networkCode() == QuarnNetworkErrorCode::networkDown &&
                seen[1].error()->detail() == "Could not browse DNS-SD services (status 9005).",
            seen[1].error()->detail());
    co_await browser->cancel();
  });
}

TEST_F(QuarnPlatformDNSServiceBrowserTests, StartsOnceCancelsForGoodAndGivesTheContextBack) {
  runCheck([&]() -> awaitable<void> {
    shim.reportReadyDuringBrowseStart(true);
    auto browser = QuarnPlatformDNSServiceBackend().makeBrowser(QuarnDNSServiceConfiguration("_quarn._tcp", "local.", 7));
    auto events = co_await browser->makeEventStream();
    co_await browser->start();
    auto ready = co_await events.next();
    require(ready && ready->kind() == QuarnDNSServiceBrowserEvent::Case::ready, "no ready from inside the start");
    require(shim.browseStarts().size() == 1 && shim.browseStarts()[0].first == "_quarn._tcp.local" &&
                shim.browseStarts()[0].second == 7,
            "the shim was not asked for the query on interface 7");
    std::string active;
    try {
      co_await browser->start();
    } catch (const QuarnNetworkError& error) {
      active = error.detail();
    }
    require(active == "DNS-SD browser is already active.", "a second start: " + active);
    co_await browser->cancel();
    co_await browser->cancel();
    auto end = co_await events.next();
    require(end && end->kind() == QuarnDNSServiceBrowserEvent::Case::cancelled, "no cancelled event");
    require(!(co_await events.next()).has_value(), "the stream did not end");
    auto late = co_await browser->makeEventStream();
    auto lateEvent = co_await late.next();
    require(lateEvent && lateEvent->kind() == QuarnDNSServiceBrowserEvent::Case::cancelled, "late stream");
    active.clear();
    try {
      co_await browser->start();
    } catch (const QuarnNetworkError& error) {
      active = error.detail();
    }
    require(active == "DNS-SD browser is already active.", "a start after cancel: " + active);
    require(shim.browseCancels() == 1 && shim.browseReleases() == 1 && shim.contextReleases() == 1,
            "the browse was not cancelled and released exactly once");
  });
}

TEST_F(QuarnPlatformDNSServiceBrowserTests, AFailedStartReportsTheStatusAndMayBeRetried) {
  runCheck([&]() -> awaitable<void> {
    platform::dnssd::ScopedShim inert(platform::dnssd::inertShim());
    auto browser = QuarnPlatformDNSServiceBackend().makeBrowser(QuarnDNSServiceConfiguration("_quarn._tcp", "local"));
    std::optional<QuarnNetworkError> failure;
    try {
      co_await browser->start();
    } catch (const QuarnNetworkError& error) {
      failure = error;
    }
    require(failure && failure->networkCode() == QuarnNetworkErrorCode::other &&
                failure->detail() == "Could not start DNS-SD browse (status 50).",
            "the inert shim's refusal");
    failure.reset();
    try {
      co_await browser->start();
    } catch (const QuarnNetworkError& error) {
      failure = error;
    }
    require(failure && failure->detail() == "Could not start DNS-SD browse (status 50).", "a retry");
  });
}

TEST_F(QuarnPlatformDNSServiceBrowserTests, InstancesExpireAndTheTableIsBounded) {
  runCheck([&]() -> awaitable<void> {
    auto browser = std::make_shared<QuarnPlatformDNSServiceBrowser>(QuarnDNSServiceConfiguration("_quarn._tcp", "local"));
    auto events = co_await browser->makeEventStream();
    co_await browser->start();
    shim.emitBrowse(2, 0, record("short", 1, 1, 1));
    shim.emitBrowse(1, 0, std::nullopt);
    auto added = co_await untilMarker(events);
    require(kinds(added) == "added(short@1)", kinds(added));
    auto expired = co_await events.next();  // after about a second
    require(expired && expired->kind() == QuarnDNSServiceBrowserEvent::Case::removed, "the instance did not expire");

    for (std::uint32_t i = 0; i < 1100; ++i) {
      QuarnPlatformDNSServiceSnapshot snapshot;
      snapshot.instanceName = "n" + std::to_string(i) + "._quarn._tcp.local";
      snapshot.eventSequence = 10 + i;
      snapshot.port = 1;
      snapshot.ttl = 600;
      auto apply = [browser, snapshot]() {
        return browser->handle({QuarnPlatformDNSCallbackEvent::Resolved{snapshot}});
      };
      co_await platform::concurrency::runOn(browser->executor(), std::move(apply));
    }
    auto sizes = co_await browser->sizes();
    require(sizes.first == QuarnPlatformDNSServiceBrowser::maximumKnownInstances, "the instance table passed its cap");
    for (std::uint32_t i = 0; i < 5000; ++i) {
      QuarnPlatformDNSCallbackEvent::Removed gone{"g" + std::to_string(i) + "._quarn._tcp.local", i % 3 + 1, 1};
      auto apply = [browser, gone]() { return browser->handle({gone}); };
      co_await platform::concurrency::runOn(browser->executor(), std::move(apply));
    }
    sizes = co_await browser->sizes();
    require(sizes.second <= QuarnPlatformDNSResolveLedger::maximumEntries + 1, "the ledger grew past its cap");
    co_await browser->cancel();
  });
}

// The contract kit comes with the test helpers; this binary runs no backend.
namespace quarn::networking::testing {
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(QuarnNetworkBackendContractTests);
}
