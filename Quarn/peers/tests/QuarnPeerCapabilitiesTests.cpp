#include "Quarn/peers/QuarnPeerCapabilities.hpp"
#include "platform/foundation/Json.hpp"

#include <gtest/gtest.h>

namespace {

using platform::foundation::Json;
using quarn::QuarnBootstrapMetadata;
using quarn::QuarnPeerAdvertisement;
using quarn::QuarnPeerBootstrapCapabilities;
using quarn::QuarnPeerCapabilities;
using quarn::QuarnTransportKind;

QuarnPeerAdvertisement withTransports(bool any) {
  std::vector<quarn::QuarnDirectTransportAdvertisement> transports;
  if (any) transports.emplace_back(QuarnTransportKind::udp, 1);
  return QuarnPeerAdvertisement(1, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                std::nullopt, transports);
}

QuarnBootstrapMetadata metadata(bool enabled, std::optional<std::uint16_t> ssh, std::optional<std::uint16_t> control,
                                bool daemon, bool wake) {
  QuarnBootstrapMetadata m;
  m.enabled = enabled;
  m.sshPort = ssh;
  m.controlPort = control;
  m.supportsPreloginDaemon = daemon;
  if (wake) m.wakeOnLAN.emplace();
  return m;
}

TEST(QuarnPeerCapabilitiesTest, DerivesFromAdvertisementAndMetadata) {
  struct Row {
    const char* name;
    bool transports;
    bool remote;
    std::optional<std::string> session;
    std::optional<QuarnBootstrapMetadata> bootstrap;
    QuarnPeerCapabilities expected;
  };
  const Row rows[] = {
      {"nothing", false, true, "", std::nullopt, QuarnPeerCapabilities::none()},
      {"nearby and remote", true, true, " ", std::nullopt, {{true, true}, {}}},
      {"remote access off", false, false, "session", std::nullopt, QuarnPeerCapabilities::none()},
      {"no session id", false, true, std::nullopt, std::nullopt, QuarnPeerCapabilities::none()},
      {"metadata disabled", false, false, std::nullopt, metadata(false, 22, 38551, true, true),
       QuarnPeerCapabilities::none()},
      {"everything enabled", false, false, std::nullopt, metadata(true, 22, 38551, true, true),
       {{}, {true, true, true}}},
      {"ssh port zero counts", false, false, std::nullopt, metadata(true, 0, std::nullopt, true, false),
       {{}, {false, true, false}}},
      {"daemon without control port", false, false, std::nullopt, metadata(true, std::nullopt, std::nullopt, true, false),
       QuarnPeerCapabilities::none()},
      {"control port without daemon", false, false, std::nullopt, metadata(true, std::nullopt, 38551, false, false),
       QuarnPeerCapabilities::none()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(QuarnPeerCapabilities::derive(withTransports(row.transports), row.remote, row.session, row.bootstrap),
              row.expected);
  }
}

TEST(QuarnPeerCapabilitiesTest, JsonRequiresEveryKey) {
  QuarnPeerCapabilities caps{{true, false}, {false, true, true}};
  auto json = caps.toJson();
  EXPECT_EQ(json.dump(),
            R"({"connectivity":{"supportsNearbyDirectConnections":true,"supportsRemoteSignalingReachability":false},)"
            R"("bootstrap":{"supportsWakeOnLAN":false,"supportsSSHUnlock":true,"supportsPreloginControl":true}})");
  EXPECT_EQ(QuarnPeerCapabilities::fromJson(json), caps);
  auto missing = json;
  missing["bootstrap"].erase("supportsPreloginControl");
  EXPECT_THROW((void)QuarnPeerCapabilities::fromJson(missing), platform::foundation::JsonDecodingError);
  auto wrongType = json;
  wrongType["connectivity"]["supportsNearbyDirectConnections"] = 1;
  EXPECT_THROW((void)QuarnPeerCapabilities::fromJson(wrongType), platform::foundation::JsonDecodingError);
  EXPECT_EQ(QuarnPeerBootstrapCapabilities::fromJson(Json::parse(
                R"({"supportsWakeOnLAN":true,"supportsSSHUnlock":false,"supportsPreloginControl":false,"x":1})")),
            (QuarnPeerBootstrapCapabilities{true, false, false}));
}

}  // namespace
