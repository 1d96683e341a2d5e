#include "tavrin-connectivity/TavrinBootstrapControlCommandPlanner.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "Quarn/bootstrap/QuarnBootstrapControlServer.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/Json.hpp"
#include "test-support/TestSupport.hpp"

namespace tavrin::connectivity::command_planner_tests {

namespace pf = ::platform::foundation;
using boost::asio::awaitable;
using Planner = TavrinBootstrapControlCommandPlanner;
using Source = TavrinBootstrapControlEndpointSource;
using quarn::QuarnBootstrapEndpoint;
using quarn::QuarnBootstrapEndpointSource;
using testsupport::runAwaitable;

constexpr std::chrono::seconds timeout{5};

quarn::QuarnBootstrapMetadata metadata(std::vector<QuarnBootstrapEndpoint> endpoints, std::optional<std::string> secret,
                                       bool enabled = true, bool commands = true,
                                       std::optional<std::uint16_t> port = 4242) {
  quarn::QuarnBootstrapMetadata m;
  m.enabled = enabled;
  m.endpoints = std::move(endpoints);
  m.controlPort = port;
  m.controlAuthSecret = std::move(secret);
  if (commands) m.controlCapabilities.insert(quarn::QuarnBootstrapControlCapability::commands);
  return m;
}

QuarnBootstrapEndpoint endpoint(const char* host, std::uint16_t port, QuarnBootstrapEndpointSource source) {
  QuarnBootstrapEndpoint e;
  e.host = host;
  e.port = port;
  e.source = source;
  return e;
}

std::string errorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(none)";
}

TEST(TavrinBootstrapControlCommandPlanner, PlansOnlyForAHostThatTakesCommands) {
  const auto user = endpoint("studio.local", 22, QuarnBootstrapEndpointSource::user);
  const auto autoFound = endpoint("10.0.0.2", 22, QuarnBootstrapEndpointSource::auto_);
  const auto fallback = Planner::fallbackEndpoint({"", "192.168.1.9"}, "ignored");
  ASSERT_TRUE(fallback);
  EXPECT_EQ(*fallback, (TavrinBootstrapControlEndpoint{"192.168.1.9", 22, Source::auto_}));
  EXPECT_EQ(Planner::fallbackEndpoint({""}, " "), (TavrinBootstrapControlEndpoint{" ", 22, Source::auto_}));
  EXPECT_EQ(Planner::fallbackEndpoint({}, std::nullopt, 2222), std::nullopt);
  EXPECT_EQ(Planner::fallbackEndpoint({}, "", 2222), std::nullopt);

  const struct {
    const char* name;
    quarn::QuarnBootstrapMetadata metadata;
  } none[] = {
      {"disabled", metadata({user}, "s", false)},
      {"no commands capability", metadata({user}, "s", true, false)},
      {"no control port", metadata({user}, "s", true, true, std::nullopt)},
      {"no secret", metadata({user}, std::nullopt)},
      {"a secret of blanks", metadata({user}, " \n\t ")},
  };
  for (const auto& row : none) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Planner::commandPlanIfAvailable(row.metadata, fallback, "cmd", std::nullopt, timeout), std::nullopt);
    // No plan: false, and nothing is contacted (port 4242 on the endpoints listens nowhere).
    EXPECT_FALSE(runAwaitable(Planner::requestCommandIfAvailable(row.metadata, fallback, "cmd", std::nullopt,
                                                                 quarn::QuarnIdentityManager::inMemory(), timeout)));
  }
  const pf::Bytes body{1, 2};
  const auto plan =
      Planner::commandPlanIfAvailable(metadata({autoFound, user}, " secret\n"), fallback, "cmd", body, timeout);
  ASSERT_TRUE(plan);
  EXPECT_EQ(*plan, (TavrinBootstrapControlCommandPlan{
                       {"studio.local", 22, Source::user}, 4242, "secret", "cmd", body, timeout}));
  const auto fromFallback = Planner::commandPlanIfAvailable(metadata({}, "s"), fallback, "cmd", std::nullopt, timeout);
  ASSERT_TRUE(fromFallback);
  EXPECT_EQ(fromFallback->endpoint, *fallback);
  EXPECT_EQ(fromFallback->controlPort, 4242);
  EXPECT_EQ(errorOf([&] {
              (void)Planner::commandPlanIfAvailable(metadata({}, "s"), std::nullopt, "cmd", std::nullopt, timeout);
            }),
            "Protocol error: Host does not advertise a usable update control endpoint.");
  EXPECT_EQ(
      errorOf([&] {
        (void)runAwaitable(Planner::requestCommandIfAvailable(metadata({}, "s"), std::nullopt, "cmd", std::nullopt,
                                                              quarn::QuarnIdentityManager::inMemory(), timeout));
      }),
      "Protocol error: Host does not advertise a usable update control endpoint.");

  const auto json = plan->endpoint.toJson();
  EXPECT_EQ(json, pf::parseJson(R"({"host":"studio.local","port":22,"source":"user"})"));
  EXPECT_EQ(TavrinBootstrapControlEndpoint::fromJson(pf::parseJson(R"({"host":"h","port":1,"source":"auto","x":1})")),
            (TavrinBootstrapControlEndpoint{"h", 1, Source::auto_}));
  EXPECT_NE(
      errorOf([] {
        (void)TavrinBootstrapControlEndpoint::fromJson(pf::parseJson(R"({"host":"h","port":70000,"source":"user"})"));
      }),
      "(none)");
  EXPECT_NE(
      errorOf([] {
        (void)TavrinBootstrapControlEndpoint::fromJson(pf::parseJson(R"({"host":"h","port":1,"source":"manual"})"));
      }),
      "(none)");
}

/// A real bootstrap control server on 127.0.0.1 that takes or refuses the command.
TEST(TavrinBootstrapControlCommandPlanner, SendsTheCommandToARealControlServer) {
  const std::string secret = "control-secret";
  for (const bool accepts : {true, false}) {
    SCOPED_TRACE(accepts ? "accepted" : "refused");
    auto lock = std::make_shared<std::mutex>();
    auto received = std::make_shared<std::vector<quarn::QuarnBootstrapControlCommandPayload>>();
    quarn::QuarnBootstrapControlServer::CommandHandler onCommand =
        [lock, received, accepts](quarn::QuarnBootstrapControlCommandPayload command,
                                  quarn::QuarnBootstrapControlPeer) -> awaitable<quarn::QuarnBootstrapControlResult> {
      {
        std::lock_guard guard(*lock);
        received->push_back(command);
      }
      co_return accepts
          ? quarn::QuarnBootstrapControlResult::make(quarn::QuarnSessionAvailability::ready, "queued", true, false)
          : quarn::QuarnBootstrapControlResult::make(quarn::QuarnSessionAvailability::ready, "Update already running.",
                                                     false, false);
    };
    quarn::QuarnBootstrapControlServer::Options options;
    options.bindAddress = "127.0.0.1";
    auto server = quarn::QuarnBootstrapControlServer::create(
        secret,
        [](quarn::QuarnBootstrapControlPeer) -> awaitable<quarn::QuarnBootstrapControlResult> {
          co_return quarn::QuarnBootstrapControlResult::make(quarn::QuarnSessionAvailability::ready, "ok", true, false);
        },
        [](quarn::QuarnBootstrapCredentials,
           quarn::QuarnBootstrapControlPeer) -> awaitable<quarn::QuarnBootstrapControlResult> {
          co_return quarn::QuarnBootstrapControlResult::make(quarn::QuarnSessionAvailability::ready, "no", false,
                                                             false);
        },
        onCommand, std::chrono::seconds(5), 4,
        [](quarn::QuarnBootstrapControlPeer) -> awaitable<bool> { co_return true; }, options);
    auto start = [server]() -> awaitable<std::uint16_t> { co_return co_await server->start(0); };
    const auto port = runAwaitable(start());
    const auto hostMetadata = metadata({endpoint("127.0.0.1", 22, QuarnBootstrapEndpointSource::user)},
                                       " " + secret + "\n", true, true, port);
    const pf::Bytes body{'{', '}'};
    const auto outcome = errorOf([&] {
      EXPECT_TRUE(runAwaitable(Planner::requestCommandIfAvailable(hostMetadata, std::nullopt,
                                                                  "com.tavrin.host.software-update.install", body,
                                                                  quarn::QuarnIdentityManager::inMemory(), timeout)));
    });
    EXPECT_EQ(outcome, accepts ? "(none)" : "Bootstrap control request was rejected: Update already running.");
    {
      std::lock_guard guard(*lock);
      ASSERT_EQ(received->size(), 1u);
      EXPECT_EQ(received->front().identifier, "com.tavrin.host.software-update.install");
      EXPECT_EQ(received->front().body, std::optional<pf::Bytes>(body));
    }
    auto stop = [server]() -> awaitable<void> { co_await server->stop(); };
    runAwaitable(stop());
  }
}

}  // namespace tavrin::connectivity::command_planner_tests
