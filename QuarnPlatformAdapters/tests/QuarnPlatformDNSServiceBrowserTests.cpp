// The browser driven by the scripted shim: callbacks from foreign threads,
// in the orders that the ledger, expiry and bounds must handle.
#include <map>

#include "QuarnPlatformAdapters/tests/DNSTestSupport.hpp"
#include "platform/concurrency/Actor.hpp"

using namespace dnstest;

namespace {

using Script = std::function<void(ScriptedShim&)>;

/// Starts a browser and runs the script's steps. After each step it emits
/// the marker, waits for it on a second stream, and then reads the events
/// before it, all unread until then (so folded alike in every run).
std::string browse(ScriptedShim& shim, const std::vector<Script>& steps) {
  std::string seen;
  runCheck([&]() -> awaitable<void> {
    auto browser = QuarnPlatformDNSServiceBackend().makeBrowser(QuarnDNSServiceConfiguration("_quarn._tcp", "local"));
    auto events = co_await browser->makeEventStream();
    auto pacer = co_await browser->makeEventStream();
    co_await browser->start();
    for (const auto& step : steps) {
      step(shim);
      shim.emitBrowse(1, 0, std::nullopt);
      (void)co_await untilMarker(pacer);
      auto read = kinds(co_await untilMarker(events));
      if (!read.empty()) seen += (seen.empty() ? "" : " ") + read;
    }
    co_await browser->cancel();
  });
  return seen;
}

QuarnDNSServiceInstance instanceAt(const std::string& name, std::uint32_t interface, std::uint16_t port) {
  return QuarnDNSServiceInstance(QuarnDNSServiceIdentity(name, "_quarn._tcp", "local", interface), std::nullopt, {},
                                 port, QuarnTXTRecord(), 120);
}

/// Kinds as kinds() gives them, with the port of each instance: added(a@1:80).
std::string withPorts(const std::vector<QuarnDNSServiceBrowserEvent>& events) {
  std::string out;
  for (const auto& event : events) {
    auto text = kinds({event});
    if (auto* instance = event.instance()) text.insert(text.size() - 1, ":" + std::to_string(instance->port));
    out += (out.empty() ? "" : " ") + text;
  }
  return out;
}

}  // namespace

class QuarnPlatformDNSServiceBrowserTests : public ScriptedShimTest {};

TEST_F(QuarnPlatformDNSServiceBrowserTests, LedgerOrderingsDecideWhatIsKnown) {
  struct Row {
    const char* name;
    std::vector<Script> steps;
    const char* expected;
  };
  const Row rows[] = {
      {"resolved twice: added then changed",
       {[](ScriptedShim& s) { s.emitBrowse(2, 0, record("a", 1, 1)); },
        [](ScriptedShim& s) { s.emitBrowse(3, 0, record("a", 2, 1)); }},
       "added(a@1) changed(a@1)"},
      {"one identity per interface",
       {[](ScriptedShim& s) { s.emitBrowse(2, 0, record("a", 1, 1)); },
        [](ScriptedShim& s) { s.emitBrowse(2, 0, record("a", 2, 2)); }},
       "added(a@1) added(a@2)"},
      {"time to live 0: a known instance is removed",
       {[](ScriptedShim& s) { s.emitBrowse(2, 0, record("a", 1, 1)); },
        [](ScriptedShim& s) { s.emitBrowse(3, 0, record("a", 2, 1, 0)); }},
       "added(a@1) removed(a@1)"},
      {"time to live 0: an instance that comes and goes unread is never reported",
       {[](ScriptedShim& s) { s.emitBrowse(2, 0, record("a", 1, 1, 0)); }},
       ""},
      {"port 0 is dropped and leaves no sequence",
       {[](ScriptedShim& s) { s.emitBrowse(2, 0, record("a", 9, 1, 120, 0)); },
        [](ScriptedShim& s) { s.emitBrowse(2, 0, record("a", 3, 1)); }},
       "added(a@1)"},
      {"an older unscoped removal covers nothing",
       {[](ScriptedShim& s) { s.emitBrowse(2, 0, record("a", 5, 2)); },
        [](ScriptedShim& s) { s.emitBrowse(4, 0, removal("a", 4, 0)); }},
       "added(a@2)"},
      {"a resolve older than an unscoped removal is refused",
       {[](ScriptedShim& s) { s.emitBrowse(4, 0, removal("a", 7, 0)); },
        [](ScriptedShim& s) { s.emitBrowse(2, 0, record("a", 6, 3)); }},
       ""},
      {"an unscoped removal takes only what it is newer than",
       {[](ScriptedShim& s) { s.emitBrowse(2, 0, record("a", 3, 1)); },
        [](ScriptedShim& s) { s.emitBrowse(2, 0, record("a", 9, 2)); },
        [](ScriptedShim& s) { s.emitBrowse(4, 0, removal("a", 8, 0)); }},
       "added(a@1) added(a@2) removed(a@1)"},
      {"a scoped removal takes its interface only",
       {[](ScriptedShim& s) { s.emitBrowse(2, 0, record("a", 1, 1)); },
        [](ScriptedShim& s) { s.emitBrowse(2, 0, record("a", 2, 2)); },
        [](ScriptedShim& s) { s.emitBrowse(2, 0, record("a", 3, 0)); },
        [](ScriptedShim& s) { s.emitBrowse(4, 0, removal("a", 4, 1)); }},
       "added(a@1) added(a@2) added(a@0) removed(a@1)"},
      {"a stale resolve is dropped",
       {[](ScriptedShim& s) { s.emitBrowse(2, 0, record("a", 5, 1)); },
        [](ScriptedShim& s) { s.emitBrowse(3, 0, record("a", 4, 1)); }},
       "added(a@1)"},
      {"unreadable callbacks fail without ending the browse",
       {[](ScriptedShim& s) { s.emitBrowse(2, 0, std::nullopt); },
        [](ScriptedShim& s) { s.emitBrowse(5, 9003, std::nullopt); },
        [](ScriptedShim& s) { s.emitBrowse(2, 0, record("a", 1, 1)); }},
       "failed failed added(a@1)"},
      {"a name that does not split is ignored",
       {[](ScriptedShim& s) {
         auto bad = record("a", 1, 1);
         bad.instanceName = "nodots";
         s.emitBrowse(2, 0, bad);
       }},
       ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    shim.reset();
    EXPECT_EQ(browse(shim, row.steps), row.expected);
  }
}

TEST(QuarnPlatformDNSServiceBrowserFold, UnreadEventsOfAnInstanceNetOutToWhatItsConsumerNeeds) {
  using E = QuarnDNSServiceBrowserEvent;
  auto added = [](const char* name, std::uint16_t port, std::uint32_t interface = 1) {
    return E::makeAdded(instanceAt(name, interface, port));
  };
  auto changed = [](const char* name, std::uint16_t port) { return E::makeChanged(instanceAt(name, 1, port)); };
  auto removed = [](const char* name, std::uint32_t interface = 1) {
    return E::makeRemoved(QuarnDNSServiceIdentity(name, "_quarn._tcp", "local", interface));
  };
  const auto failed = E::makeFailed(QuarnNetworkError(QuarnNetworkErrorCode::other, "lost"));
  struct Row {
    const char* name;
    std::vector<E> unread;
    const char* read;
  };
  const Row rows[] = {
      {"added then changed stays added, with the newer contents", {added("a", 1), changed("a", 2)}, "added(a@1:2)"},
      {"changed twice is the newer change", {changed("a", 1), changed("a", 2)}, "changed(a@1:2)"},
      {"added then removed is nothing", {added("a", 1), removed("a")}, ""},
      {"changed then removed is removed", {changed("a", 1), removed("a")}, "removed(a@1)"},
      {"removed then added is a change of what the consumer knew", {removed("a"), added("a", 3)}, "changed(a@1:3)"},
      {"added, removed and added again is added", {added("a", 1), removed("a"), added("a", 2)}, "added(a@1:2)"},
      {"removed, added and removed again is removed", {removed("a"), added("a", 2), removed("a")}, "removed(a@1)"},
      {"an instance keeps the place of its first unread event; other events keep theirs",
       {added("a", 1), E::makeReady(), added("b", 1), changed("a", 2), failed, failed},
       "added(a@1:2) ready added(b@1:1) failed failed"},
      {"the same name on two interfaces is two instances",
       {added("a", 1, 1), added("a", 1, 2), removed("a", 1)},
       "added(a@2:1)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto [stream, producer] = platform::concurrency::AsyncStream<E>::makeFoldingStream(
        platform::concurrency::BufferingPolicy::bufferingNewest(QuarnPlatformDNSServiceBrowser::eventStreamLimit),
        QuarnPlatformDNSServiceBrowser::eventFold());
    for (const auto& event : row.unread) producer.yield(event);
    producer.finish();
    std::vector<E> read;
    runCheck([&, stream = stream]() -> awaitable<void> {
      while (auto event = co_await stream.next()) read.push_back(*event);
    });
    EXPECT_EQ(withPorts(read), row.read);
  }
}

TEST_F(QuarnPlatformDNSServiceBrowserTests, AConsumerThatFallsFarBehindStillReadsEveryPresentInstanceOnce) {
  // 300 instances, a failure and changes, all unread: more instances than a
  // stream keeps. Then the consumer reads; it must end up with every present
  // instance, as it is now, reported once, and the failure.
  constexpr std::uint32_t count = 300;
  runCheck([&]() -> awaitable<void> {
    auto browser =
        std::make_shared<QuarnPlatformDNSServiceBrowser>(QuarnDNSServiceConfiguration("_quarn._tcp", "local"));
    auto events = co_await browser->makeEventStream();
    co_await browser->start();
    std::uint64_t sequence = 10;
    auto apply = [&](QuarnPlatformDNSCallbackEvent event) -> awaitable<void> {
      auto handle = [browser, event]() { return browser->handle(event); };
      co_await platform::concurrency::runOn(browser->executor(), std::move(handle));
    };
    auto resolve = [&](std::uint32_t i, std::uint16_t port) {
      QuarnPlatformDNSServiceSnapshot snapshot;
      snapshot.instanceName = "n" + std::to_string(i) + "._quarn._tcp.local";
      snapshot.eventSequence = ++sequence;
      snapshot.port = port;
      snapshot.interfaceIndex = 1;
      snapshot.ttl = 600;
      return QuarnPlatformDNSCallbackEvent{QuarnPlatformDNSCallbackEvent::Resolved{snapshot}};
    };
    auto remove = [&](std::uint32_t i) {
      return QuarnPlatformDNSCallbackEvent{
          QuarnPlatformDNSCallbackEvent::Removed{"n" + std::to_string(i) + "._quarn._tcp.local", 1, ++sequence}};
    };
    co_await apply({QuarnPlatformDNSCallbackEvent::Failed{9005}});
    for (std::uint32_t i = 0; i < count; ++i) co_await apply(resolve(i, 1000 + i));
    co_await apply(resolve(5, 5555));  // long let go: changed while owed
    co_await apply(remove(7));         // let go, gone and back
    co_await apply(resolve(7, 7777));
    co_await apply(resolve(count, 1));  // comes and goes unread
    co_await apply(remove(count));
    co_await apply(remove(250));  // still in the stream: folds away
    co_await apply(resolve(299, 2999));

    std::map<std::string, std::uint16_t> expected;
    for (std::uint32_t i = 0; i < count; ++i) expected["n" + std::to_string(i)] = 1000 + i;
    expected["n5"] = 5555;
    expected["n7"] = 7777;
    expected["n299"] = 2999;
    expected.erase("n250");
    std::map<std::string, std::uint16_t> known;
    std::string unexpected;
    int failures = 0;
    while (known.size() < expected.size()) {
      auto event = co_await events.next();
      require(event.has_value(), "the stream ended");
      if (event->kind() == QuarnDNSServiceBrowserEvent::Case::failed) {
        ++failures;
        continue;
      }
      const auto* instance = event->instance();
      if (event->kind() != QuarnDNSServiceBrowserEvent::Case::added || known.contains(instance->identity.name()))
        unexpected += " " + withPorts({*event});
      else
        known[instance->identity.name()] = instance->port;
    }
    co_await apply({QuarnPlatformDNSCallbackEvent::Ready{}});
    for (const auto& event : co_await untilMarker(events)) {
      if (event.kind() == QuarnDNSServiceBrowserEvent::Case::failed)
        ++failures;
      else
        unexpected += " " + withPorts({event});
    }
    require(unexpected.empty(), "events beyond one added per present instance:" + unexpected);
    require(known == expected, "the consumer does not know every present instance as it is");
    require(failures == 1, "the failure was read " + std::to_string(failures) + " times");
    co_await browser->cancel();
  });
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
