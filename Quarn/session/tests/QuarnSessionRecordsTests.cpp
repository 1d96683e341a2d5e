#include <gtest/gtest.h>

#include "Quarn/session-records/QuarnSessionNetworkPathSnapshot.hpp"
#include "Quarn/session/QuarnAuthenticatedSessionBootstrapProgress.hpp"
#include "Quarn/session/QuarnAuthenticatedSessionState.hpp"
#include "Quarn/session/tests/SessionTestSupport.hpp"
#include "platform/foundation/Json.hpp"

namespace {

using namespace quarn;
namespace fd = platform::foundation;
namespace net = quarn::networking;
using Phase = QuarnAuthenticatedSessionBootstrapPhase;
using Progress = QuarnAuthenticatedSessionBootstrapProgress;

std::string decodingError(const std::function<void()>& decode) {
  try {
    decode();
  } catch (const fd::JsonDecodingError& error) {
    return error.description();
  }
  return "decoded";
}

TEST(QuarnAuthenticatedSessionBootstrapProgressTests, PhasesAndJson) {
  const char* names[] = {"idle", "transportStarting", "transportReady", "localHelloSent", "remoteHelloReceived",
                         "trustPendingApproval", "ready"};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(rawValue(static_cast<Phase>(i)), names[i]);
    EXPECT_EQ(bootstrapPhaseFromRawValue(names[i]), static_cast<Phase>(i));
  }
  EXPECT_FALSE(bootstrapPhaseFromRawValue("Ready"));
  Progress ready{Phase::ready, std::nullopt};
  EXPECT_EQ(fd::encodeJson(ready.toJson()), R"({"phase":"ready"})");
  EXPECT_FALSE(ready.isFailure());
  Progress failed{Phase::localHelloSent, std::string("Protocol error: x")};
  EXPECT_TRUE(failed.isFailure());
  EXPECT_EQ(Progress::fromJson(fd::parseJson(fd::encodeJson(failed.toJson()))), failed);
  Progress emptyReason{Phase::ready, std::string()};
  EXPECT_TRUE(emptyReason.isFailure());
  EXPECT_NE(ready, emptyReason);
  EXPECT_EQ(Progress::fromJson(fd::parseJson(R"({"phase":"idle","other":1})")), Progress{});
  EXPECT_NE(decodingError([] { (void)Progress::fromJson(fd::parseJson(R"({"phase":"Ready"})")); }), "decoded");
  EXPECT_NE(decodingError([] { (void)Progress::fromJson(fd::parseJson(R"({"failureReason":"x"})")); }), "decoded");
  EXPECT_NE(decodingError([] { (void)Progress::fromJson(fd::parseJson(R"({"phase":"ready","failureReason":3})")); }),
            "decoded");
}

TEST(QuarnAuthenticatedSessionStateTests, JsonFormAndEquality) {
  using State = QuarnAuthenticatedSessionState;
  for (const auto& state : {State::idle(), State::handshaking(), State::ready(), State::cancelled(), State::failed("x")})
    EXPECT_EQ(State::fromJson(fd::parseJson(fd::encodeJson(state.toJson()))), state);
  EXPECT_EQ(fd::encodeJson(State::ready().toJson()), R"({"ready":{}})");
  EXPECT_EQ(fd::encodeJson(State::failed("x").toJson()), R"({"failed":{"_0":"x"}})");
  EXPECT_EQ(State::fromJson(fd::parseJson(R"({"ready":{}})")), State::ready());
  EXPECT_EQ(State::fromJson(fd::parseJson(R"({"failed":{"_0":"x"}})")).failureReason(), "x");
  for (const char* bad : {R"({})", R"({"ready":{},"idle":{}})", R"({"paused":{}})"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(decodingError([&] { (void)State::fromJson(fd::parseJson(bad)); }),
              "Invalid number of keys found, expected one.");
  }
  EXPECT_NE(decodingError([] { (void)State::fromJson(fd::parseJson(R"({"failed":{}})")); }), "decoded");
  EXPECT_NE(State::failed("a"), State::failed("b"));
  EXPECT_TRUE(State::failed("a").isTerminal());
  EXPECT_TRUE(State::cancelled().isTerminal());
  EXPECT_FALSE(State::ready().isTerminal());
}

TEST(QuarnAuthenticatedSessionContextTests, DiagnosticsDefaultsAndJson) {
  QuarnPeerIdentity peer;
  peer.name = "Peer";
  peer.isIdentityAuthenticated = true;
  QuarnAuthenticatedSessionContext context(peer, QuarnPeerAdvertisement(3), QuarnTrustEvaluation{},
                                           QuarnTransportKind::udp, std::nullopt, {"quarn.streams.v1"}, true);
  EXPECT_EQ(context.transportDiagnostics,
            (QuarnTransportDiagnostics{QuarnTransportKind::udp, std::nullopt, std::nullopt, "unknown"}));
  auto json = context.toJson();
  EXPECT_EQ(json.size(), 7u);
  EXPECT_EQ(QuarnAuthenticatedSessionContext::fromJson(fd::parseJson(fd::encodeJson(json))), context);
  json.erase("sessionEncrypted");
  EXPECT_NE(decodingError([&] { (void)QuarnAuthenticatedSessionContext::fromJson(json); }), "decoded");

  QuarnTransportDiagnostics udp{QuarnTransportKind::udp, 1200, std::string("interactiveVideo"),
                                "independent-reliable-unreliable"};
  EXPECT_EQ(QuarnTransportDiagnostics::fromJson(udp.toJson()), udp);
  auto tcp = QuarnTransportDiagnostics::fromJson(
      fd::parseJson(R"({"selectedTransportKind":"tcp","serviceClass":null,"receiveSemantics":"single-lane"})"));
  EXPECT_FALSE(tcp.usableDatagramSize);
  EXPECT_FALSE(tcp.serviceClass);
  EXPECT_EQ(fd::encodeJson(tcp.toJson()), R"({"selectedTransportKind":"tcp","receiveSemantics":"single-lane"})");
}

TEST(QuarnSessionNetworkPathSnapshotTests, ConvertsToAndFromThePortablePath) {
  using Status = QuarnSessionNetworkPathStatus;
  auto endpoint = [](const char* host) { return net::QuarnNetworkEndpoint::makeHostPort(net::QuarnNetworkHost(host), 9000); };
  net::QuarnNetworkPath path(net::QuarnNetworkPathStatus::satisfied,
                             {{"en1", 5, net::QuarnNetworkInterfaceType::wifi},
                              {"en0", 4, net::QuarnNetworkInterfaceType::wiredEthernet},
                              {"awdl0", 9, net::QuarnNetworkInterfaceType::other},
                              {"en0", 4, net::QuarnNetworkInterfaceType::wiredEthernet}},
                             true, false, true, true, true, true, false, false, true, endpoint("10.0.0.1"),
                             endpoint("10.0.0.2"));
  QuarnSessionNetworkPathSnapshot snapshot(path);
  EXPECT_EQ(snapshot.status, Status::satisfied);
  EXPECT_EQ(snapshot.interfaceNames, (std::vector<std::string>{"awdl0", "en0", "en0", "en1"}));
  EXPECT_TRUE(snapshot.isExpensive);
  EXPECT_TRUE(snapshot.usesOther);
  EXPECT_EQ(snapshot.backendRemoteEndpoint, endpoint("10.0.0.2"));
  auto back = snapshot.backendPath();
  ASSERT_EQ(back.interfaces().size(), 4u);
  for (const auto& interface : back.interfaces()) {
    EXPECT_EQ(interface.type, net::QuarnNetworkInterfaceType::other);
    EXPECT_FALSE(interface.index);
  }
  EXPECT_EQ(QuarnSessionNetworkPathSnapshot(back), snapshot);

  QuarnSessionNetworkPathSnapshot unsorted(Status::requiresConnection, {"b", "a"}, false, false, false, false, false,
                                           false, false, false, false, std::nullopt, std::nullopt);
  EXPECT_EQ(unsorted.interfaceNames, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(QuarnSessionNetworkPathSnapshot(unsorted.backendPath()).interfaceNames, (std::vector<std::string>{"a", "b"}));
  auto other = unsorted;
  other.backendRemoteEndpoint = endpoint("10.0.0.3");
  EXPECT_NE(other, unsorted);
  net::QuarnNetworkPath empty(net::QuarnNetworkPathStatus::unsatisfied, {}, false, false, false, false, false, false,
                              false, false, false, std::nullopt, std::nullopt);
  EXPECT_TRUE(QuarnSessionNetworkPathSnapshot(empty).interfaceNames.empty());
  EXPECT_TRUE(QuarnSessionNetworkPathSnapshot(empty).backendPath().interfaces().empty());

  EXPECT_EQ(sessionPathStatusFromRawValue("requiresConnection"), Status::requiresConnection);
  EXPECT_FALSE(sessionPathStatusFromRawValue("RequiresConnection"));
  EXPECT_EQ(sessionPathStatusFromJson(toJson(Status::unsatisfied)), Status::unsatisfied);
  EXPECT_THROW((void)sessionPathStatusFromJson(fd::Json("Satisfied")), fd::JsonDecodingError);
}

}  // namespace
