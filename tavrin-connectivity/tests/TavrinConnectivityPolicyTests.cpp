#include <gtest/gtest.h>

#include <functional>

#include "platform/foundation/Json.hpp"
#include "tavrin-connectivity/TavrinConnectivityPolicy.hpp"
#include "tavrin-connectivity/TavrinNetworkConfiguration.hpp"

namespace tavrin::connectivity {
namespace {

namespace pf = platform::foundation;
using Fallback = TavrinPriorityInputFallback;
using Transport = TavrinTransportKind;

std::string errorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const pf::JsonDecodingError& e) {
    return e.what();
  }
  return "(decoded)";
}

TEST(TavrinNetworkConfiguration, DefaultEncodesEveryKeyAndDecodesBackEqual) {
  const auto& config = TavrinNetworkConfiguration::defaultConfiguration();
  auto j = config.toJson();
  EXPECT_EQ(pf::encodeJson(j),
            R"({"serviceType":"_tavrin._tcp","controlPort":9853,"dataPort":9853,"udpPort":9854,)"
            R"("overlayProbePort":9852,"maxPacketSize":1200,"enableBonjour":true,"enablePeerToPeer":true,)"
            R"("requireEncryptedMediaOnLocalNetwork":false,"enabledDirectTransports":["tcp","quic","udp"],)"
            R"("directConnectionPolicy":{"preferredLocalPathOrder":["wired","wifi","proximityWireless","other"],)"
            R"("preferredTransportOrder":["udp","quic","tcp"],"racesLocalCandidates":true,)"
            R"("racesRemoteCandidates":true},"datagramServiceClass":"interactiveVideo"})");
  auto back = TavrinNetworkConfiguration::fromJson(pf::parseJson(pf::encodeJson(j)));
  EXPECT_EQ(back, config);
  EXPECT_EQ(std::hash<TavrinNetworkConfiguration>{}(back), std::hash<TavrinNetworkConfiguration>{}(config));
}

TEST(TavrinNetworkConfiguration, DecodingIsStrict) {
  const auto base = TavrinNetworkConfiguration::defaultConfiguration().toJson();
  struct Case {
    const char* name;
    std::function<void(pf::Json&)> edit;
    std::string error;
  };
  const Case cases[] = {
      {"empty object", [](pf::Json& j) { j = pf::Json::object(); }, "No value associated with key \"serviceType\"."},
      {"no service class", [](pf::Json& j) { j.erase("datagramServiceClass"); },
       "No value associated with key \"datagramServiceClass\"."},
      {"control port beyond 16 bits", [](pf::Json& j) { j["controlPort"] = 70000; },
       "Number out of range for \"controlPort\"."},
      {"unknown transport", [](pf::Json& j) { j["enabledDirectTransports"] = pf::Json::array({"udp", "sctp"}); },
       pf::invalidRawValueDescription("TavrinTransportKind", "sctp")},
      {"transports not an array", [](pf::Json& j) { j["enabledDirectTransports"] = "udp"; },
       "Expected an array for \"enabledDirectTransports\"."},
      {"policy without races flag", [](pf::Json& j) { j["directConnectionPolicy"].erase("racesRemoteCandidates"); },
       "No value associated with key \"racesRemoteCandidates\"."},
      {"not an object", [](pf::Json& j) { j = pf::Json::array(); }, "Expected an object containing \"serviceType\"."},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    auto j = base;
    row.edit(j);
    EXPECT_EQ(errorOf([&] { (void)TavrinNetworkConfiguration::fromJson(j); }), row.error);
  }
}

TEST(TavrinNetworkConfiguration, OptionalKeysAndTransportSet) {
  auto j = TavrinNetworkConfiguration::defaultConfiguration().toJson();
  j.erase("overlayProbePort");
  j["enabledDirectTransports"] = pf::Json::array({"udp", "udp"});
  j["directConnectionPolicy"]["localDiscoveryHostOverride"] = nullptr;
  j["futureKey"] = 1;
  auto c = TavrinNetworkConfiguration::fromJson(j);
  EXPECT_EQ(c.overlayProbePort, std::nullopt);
  EXPECT_EQ(c.enabledDirectTransports, std::set<Transport>{Transport::udp});
  EXPECT_EQ(c.directConnectionPolicy.localDiscoveryHostOverride, std::nullopt);
  EXPECT_FALSE(c.toJson().contains("overlayProbePort"));

  // Filled in another order, the same set: equal and hashed alike.
  auto a = TavrinNetworkConfiguration::defaultConfiguration();
  auto b = a;
  a.enabledDirectTransports.clear();
  b.enabledDirectTransports.clear();
  for (auto t : {Transport::udp, Transport::tcp}) a.enabledDirectTransports.insert(t);
  for (auto t : {Transport::tcp, Transport::udp}) b.enabledDirectTransports.insert(t);
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<TavrinNetworkConfiguration>{}(a), std::hash<TavrinNetworkConfiguration>{}(b));
  b.directConnectionPolicy.localDiscoveryHostOverride = "host.local";
  EXPECT_NE(a, b);
}

TEST(TavrinPriorityInputPolicy, DecisionRules) {
  const std::string datagram(TavrinPriorityInputReason::requiresDatagramTransport);
  const std::string lanes(TavrinPriorityInputReason::requiresIndependentLanes);
  const std::string disabled(TavrinPriorityInputReason::disabledByPolicy);
  struct Case {
    const char* name;
    TavrinPriorityInputPolicy policy;
    std::optional<Transport> transport;
    std::optional<std::string> semantics;
    TavrinPriorityInputDecision expected;
  };
  const Case cases[] = {
      {"not preferred", {false, Fallback::queuedUnreliableInput}, Transport::udp, std::nullopt,
       {false, Fallback::disabled, disabled}},
      {"no transport", {true, Fallback::reliableControlStream}, std::nullopt, std::nullopt,
       {false, Fallback::reliableControlStream, datagram}},
      {"tcp", {true, Fallback::reliableControlStream}, Transport::tcp, "independent-reliable-unreliable",
       {false, Fallback::reliableControlStream, datagram}},
      {"single lane", {true, Fallback::queuedUnreliableInput}, Transport::quic, "single-lane",
       {false, Fallback::queuedUnreliableInput, lanes}},
      {"semantics unknown", {true, Fallback::disabled}, Transport::udp, std::nullopt, {true, std::nullopt, std::nullopt}},
      {"independent lanes", {true, Fallback::disabled}, Transport::udp, "independent-reliable-unreliable",
       {true, std::nullopt, std::nullopt}},
      {"single lane in other case", {true, Fallback::disabled}, Transport::udp, "Single-lane",
       {true, std::nullopt, std::nullopt}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.policy.decision(row.transport, row.semantics), row.expected);
  }
}

TEST(TavrinConnectivityPolicy, JsonForms) {
  EXPECT_EQ(pf::encodeJson(TavrinPriorityInputDecision{true, std::nullopt, std::nullopt}.toJson()),
            R"({"isAvailable":true})");
  auto decision = TavrinPriorityInputDecision::fromJson(
      pf::parseJson(R"({"isAvailable":false,"fallback":"disabled","reason":null})"));
  EXPECT_EQ(decision, (TavrinPriorityInputDecision{false, Fallback::disabled, std::nullopt}));
  EXPECT_EQ(fromRawValue<Fallback>("Disabled"), std::nullopt);
  EXPECT_NE(errorOf([] {
              (void)TavrinPriorityInputPolicy::fromJson(
                  pf::parseJson(R"({"prefersPriorityInput":true,"fallback":"Disabled"})"));
            }),
            "(decoded)");

  TavrinConnectivityPolicy policy{TavrinNetworkConfiguration::defaultConfiguration(),
                                  media::TavrinMediaSendProfile::proximityRealtimeDisplay,
                                  media::TavrinMediaSendProfile::interactiveAudio,
                                  {true, Fallback::queuedUnreliableInput}, true};
  auto j = policy.toJson();
  EXPECT_EQ(j["mediaSendProfile"], "proximityRealtimeDisplay");
  EXPECT_EQ(pf::encodeJson(j["priorityInputPolicy"]), R"({"prefersPriorityInput":true,"fallback":"queuedUnreliableInput"})");
  EXPECT_EQ(TavrinConnectivityPolicy::fromJson(j), policy);
  EXPECT_EQ(std::hash<TavrinConnectivityPolicy>{}(TavrinConnectivityPolicy::fromJson(j)),
            std::hash<TavrinConnectivityPolicy>{}(policy));
  j.erase("delegatesConnectionRacingToQuarn");
  EXPECT_EQ(errorOf([&] { (void)TavrinConnectivityPolicy::fromJson(j); }),
            "No value associated with key \"delegatesConnectionRacingToQuarn\".");
}

}  // namespace
}  // namespace tavrin::connectivity
