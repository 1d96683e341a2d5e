#include "daemon/TavrinHostBootstrapDaemonRunner.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "DaemonTestSupport.hpp"
#include "TavrinKit/TavrinBootstrapControlCommandIdentifier.hpp"
#include "daemon/TavrinHostBootstrapDaemonStartup.hpp"
#include "platform/console/InProcessConsole.hpp"
#include "platform/crypto/SHA256.hpp"
#include "platform/directory/PasswordVerifier.hpp"
#include "platform/log/SystemLogger.hpp"

namespace tavrin::daemon {
namespace {

using namespace testing;
using boost::asio::awaitable;
using quarn::QuarnSessionAvailability;
using Runner = TavrinHostBootstrapDaemonRunner;
using Startup = TavrinHostBootstrapDaemonStartup;
using platform::console::ConsoleCondition;

TEST(TavrinHostBootstrapDaemonRunnerTest, ClientIDHashesKeyIDZeroByteAndKey) {
  Runner::Peer a{"abc", {1, 2, 3}, "127.0.0.1:1"};
  Runner::Peer sameKeyIDOtherKey{"abc", {1, 2, 4}, "127.0.0.1:1"};
  Runner::Peer otherEndpoint{"abc", {1, 2, 3}, "10.0.0.1:2"};
  EXPECT_NE(Runner::clientID(a), Runner::clientID(sameKeyIDOtherKey));
  EXPECT_EQ(Runner::clientID(a), Runner::clientID(otherEndpoint));
  // SHA-256("abc" 00 01 02 03), first 16 bytes, with no version or variant bits set.
  auto digest = platform::crypto::SHA256::hash(pf::Bytes{'a', 'b', 'c', 0, 1, 2, 3});
  std::array<std::uint8_t, 16> bytes{};
  std::copy_n(digest.begin(), 16, bytes.begin());
  EXPECT_EQ(Runner::clientID(a), pf::UUID(bytes));
}

TEST(TavrinHostBootstrapDaemonRunnerTest, ListensOnTheRecordPortOnlyInRange) {
  struct Row {
    std::int64_t record;
    std::uint16_t port;
  };
  for (auto row : {Row{1, 1}, Row{38551, 38551}, Row{65535, 65535}, Row{0, 9851}, Row{-1, 9851}, Row{65536, 9851},
                   Row{70000, 9851}}) {
    SCOPED_TRACE(row.record);
    EXPECT_EQ(Runner::listeningPort(row.record), row.port);
  }
}

TEST(TavrinHostBootstrapDaemonStartupTest, PrereleaseChannels) {
  struct Row {
    std::optional<std::string> channel;
    bool prerelease;
  };
  for (const auto& row : {Row{"beta", true}, Row{"NightLy", true}, Row{"BETA", true}, Row{"release", false},
                          Row{"betas", false}, Row{std::nullopt, false}}) {
    SCOPED_TRACE(row.channel.value_or("<none>"));
    EXPECT_EQ(Startup::isPrereleaseBuildChannel(row.channel), row.prerelease);
  }
}

class DaemonStoredSettingsTest : public AppGroupTest {};

TEST_F(DaemonStoredSettingsTest, LoadsTheRecordOrTheBuiltInDefault) {
  EXPECT_EQ(Runner::loadConfiguration(kGroup).controlPort, 38551);
  struct Row {
    const char* name;
    std::function<void(pf::DefaultsSuite&)> store;
    bool enabled;
    std::int64_t port;
  };
  const Row rows[] = {
      {"stored record", [](auto& s) { s.setData(TavrinHostBootstrapConfiguration::defaultsKey, pf::utf8Bytes("{\"enabled\":true}")); },
       true, 9851},
      {"not data", [](auto& s) { s.setString(TavrinHostBootstrapConfiguration::defaultsKey, "{\"enabled\":true}"); }, false,
       38551},
      {"not JSON", [](auto& s) { s.setData(TavrinHostBootstrapConfiguration::defaultsKey, pf::utf8Bytes("{")); }, false, 38551},
      {"wrong type", [](auto& s) { s.setData(TavrinHostBootstrapConfiguration::defaultsKey, pf::utf8Bytes("{\"enabled\":1}")); },
       false, 38551},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto s = suite();
    row.store(s);
    auto record = Runner::loadConfiguration(kGroup);
    EXPECT_EQ(record.enabled, row.enabled);
    EXPECT_EQ(record.controlPort, row.port);
  }
  EXPECT_FALSE(Runner::loadConfiguration("bad/name").enabled);
}

TEST_F(DaemonStoredSettingsTest, ReadsDiagnosticsModeAndAnalyticsSwitches) {
  EXPECT_EQ(Startup::storedDiagnosticsSignalMode(kGroup), TavrinDaemonDiagnosticsMode::crashesOnly);
  struct Mode {
    const char* stored;
    TavrinDaemonDiagnosticsMode mode;
  };
  for (auto row : {Mode{"none", TavrinDaemonDiagnosticsMode::none}, Mode{"allErrors", TavrinDaemonDiagnosticsMode::allErrors},
                   Mode{"allerrors", TavrinDaemonDiagnosticsMode::crashesOnly},
                   Mode{"crashesOnly", TavrinDaemonDiagnosticsMode::crashesOnly}}) {
    SCOPED_TRACE(row.stored);
    suite().setString(Startup::signalModeKey, row.stored);
    EXPECT_EQ(Startup::storedDiagnosticsSignalMode(kGroup), row.mode);
  }
  EXPECT_EQ(Startup::storedDiagnosticsSignalMode("bad/name"), TavrinDaemonDiagnosticsMode::crashesOnly);

  struct Switches {
    const char* name;
    std::optional<pf::DefaultsValue> consent;
    std::optional<pf::DefaultsValue> enabled;
    bool analytics;
  };
  const Switches rows[] = {
      {"both true", true, true, true},
      {"consent as text YES", std::string("YES"), true, true},
      {"consent as number", std::int64_t{1}, true, true},
      {"no consent", false, true, false},
      {"enabled stored as text", true, std::string("true"), false},
      {"enabled stored as number", true, std::int64_t{1}, false},
      {"enabled missing", true, std::nullopt, false},
      {"nothing stored", std::nullopt, std::nullopt, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto s = suite();
    s.remove(Startup::analyticsConsentKey);
    s.remove(Startup::analyticsEnabledKey);
    if (row.consent) s.set(Startup::analyticsConsentKey, *row.consent);
    if (row.enabled) s.set(Startup::analyticsEnabledKey, *row.enabled);
    EXPECT_EQ(Startup::isAnalyticsEnabled(kGroup), row.analytics);
  }
}

TEST_F(DaemonStoredSettingsTest, AuthorizesOnlyAnExactlyMatchingTrustedKey) {
  ClientDevice trusted;
  ClientDevice impostor;
  ClientDevice stranger;
  auto authorized = [](const ClientDevice& device) {
    auto identity = device.identity->currentIdentity();
    Runner::Peer peer{identity.keyID, identity.publicKey, "127.0.0.1:1"};
    auto body = [peer]() -> awaitable<bool> {
      auto ok = co_await Runner::isPeerAuthorized(peer, kGroup);
      co_return ok;
    };
    return pc::runBlocking(body);
  };
  EXPECT_FALSE(authorized(trusted));  // an empty list trusts nobody
  trust(trusted);
  auto key = impostor.identity->currentIdentity().publicKey;
  key[10] ^= 0x80;
  trust(impostor, key);
  EXPECT_TRUE(authorized(trusted));
  EXPECT_FALSE(authorized(impostor));
  EXPECT_FALSE(authorized(stranger));
}

/// A runner over an unlock service on an in-process console, never started.
class RunnerHandlersTest : public AppGroupTest {
 protected:
  void SetUp() override {
    AppGroupTest::SetUp();
    console->setAccount("ada", "pw");
    bootstrap_shared::UnlockEnvironment environment;
    environment.console = console;
    environment.passwordVerifier = std::make_shared<platform::directory::InProcessPasswordVerifier>();
    service = bootstrap_shared::TavrinHostBootstrapUnlockService::create(environment);
    runner = Runner::create({.appGroupIdentifier = kGroup, .listenAddress = std::nullopt}, service);
  }

  Runner::Result command(std::string identifier, std::weak_ptr<Runner> target) {
    auto s = service;
    quarn::QuarnBootstrapControlCommandPayload payload{std::move(identifier), std::nullopt};
    Runner::Peer peer{"k", {1}, "e"};
    auto body = [s, target, payload, peer]() -> awaitable<Runner::Result> {
      auto r = co_await Runner::handleCommandRequest(s, target, payload, peer);
      co_return r;
    };
    return pc::runBlocking(body);
  }

  std::shared_ptr<platform::console::InProcessConsole> console = std::make_shared<platform::console::InProcessConsole>();
  std::shared_ptr<bootstrap_shared::TavrinHostBootstrapUnlockService> service;
  std::shared_ptr<Runner> runner;
};

TEST_F(RunnerHandlersTest, StatusReportsTheStateDetectedNow) {
  for (auto [condition, state] : {std::pair{ConsoleCondition::locked, QuarnSessionAvailability::credentialsRequired},
                                  std::pair{ConsoleCondition::ready, QuarnSessionAvailability::ready}}) {
    console->setCondition(condition);
    auto s = service;
    Runner::Peer peer;
    auto body = [s, peer]() -> awaitable<Runner::Result> {
      auto r = co_await Runner::handleStatusRequest(s, peer);
      co_return r;
    };
    auto result = pc::runBlocking(body);
    EXPECT_EQ(result, Runner::Result::make(state, std::string("State probe complete."), true, false));
  }
}

TEST_F(RunnerHandlersTest, CommandAnswers) {
  std::string install(tavrin::kit::TavrinBootstrapControlCommandIdentifier::hostSoftwareUpdateInstall);
  struct Row {
    const char* name;
    ConsoleCondition condition;
    std::string identifier;
    bool runnerGone;
    Runner::Result expected;
  };
  const Row rows[] = {
      {"unsupported while ready", ConsoleCondition::ready, "com.example.other", false,
       Runner::Result::make(QuarnSessionAvailability::ready, std::string("Unsupported bootstrap control command."), false, false)},
      {"install while locked", ConsoleCondition::locked, install, false,
       Runner::Result::make(QuarnSessionAvailability::credentialsRequired,
                            std::string("Host session is not ready for software update."), false, true)},
      {"install with the runner gone", ConsoleCondition::ready, install, true,
       Runner::Result::make(QuarnSessionAvailability::ready, std::string("Bootstrap command queue is unavailable."), false, true)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    console->setCondition(row.condition);
    std::weak_ptr<Runner> target = row.runnerGone ? std::weak_ptr<Runner>() : std::weak_ptr<Runner>(runner);
    EXPECT_EQ(command(row.identifier, target), row.expected);
  }
  EXPECT_FALSE(std::filesystem::exists(commandQueue()));
}

TEST_F(RunnerHandlersTest, ReadyBeforeListeningIsARefusedTransition) {
  std::vector<std::string> lines;
  std::mutex lock;
  auto token = platform::log::installCaptureHook([&](const platform::log::CapturedLine& line) {
    std::lock_guard guard(lock);
    if (line.category == "bootstrapHandoff") lines.push_back(line.message);
  });
  auto r = runner;
  auto body = [r]() -> awaitable<void> {
    co_await r->handleSessionStateChange(QuarnSessionAvailability::credentialsRequired);
    co_await r->handleSessionStateChange(QuarnSessionAvailability::ready);
  };
  pc::runBlocking(body);
  platform::log::removeCaptureHook(token);
  std::vector<std::string> expected{
      "Bootstrap daemon transition failedInvalid bootstrap daemon transition: idle -> active",
      "Bootstrap daemon session is ready; continuing to serve control commands"};
  EXPECT_EQ(lines, expected);
  auto stateBody = [r]() -> awaitable<bootstrap_shared::TavrinHostBootstrapDaemonState> {
    auto s = co_await r->state();
    co_return s;
  };
  EXPECT_EQ(pc::runBlocking(stateBody), bootstrap_shared::TavrinHostBootstrapDaemonState::idle);
}

}  // namespace
}  // namespace tavrin::daemon
