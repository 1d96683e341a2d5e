#include "bootstrap-runtime/TavrinHostBootstrapConfiguration.hpp"

#include <gtest/gtest.h>

#include "platform/foundation/Base64.hpp"
#include "platform/foundation/Json.hpp"

namespace tavrin::bootstrap_runtime {
namespace {

namespace pf = platform::foundation;
using quarn::QuarnBootstrapEndpointSource;

TEST(TavrinHostBootstrapConfigurationTest, EmptyObjectDecodesToDisabledDefaults) {
  auto record = TavrinHostBootstrapConfiguration::fromJson(pf::parseJson("{}"));
  EXPECT_FALSE(record.enabled);
  EXPECT_EQ(record.userEndpointPort, 22);
  EXPECT_EQ(record.sshPort, 22);
  EXPECT_EQ(record.controlPort, 9851);
  EXPECT_TRUE(record.userEndpointHost.empty());
  EXPECT_TRUE(record.autoEndpoints.empty());
  EXPECT_TRUE(record.wakeOnLANBroadcasts.empty());
  EXPECT_FALSE(record.preloginDaemonReady);
  EXPECT_EQ(record.controlAuthSecret.size(), 44u);
  // A missing secret is fresh on every decode.
  EXPECT_NE(record.controlAuthSecret, TavrinHostBootstrapConfiguration::fromJson(pf::parseJson("{}")).controlAuthSecret);
}

TEST(TavrinHostBootstrapConfigurationTest, DefaultSecretIs32RandomBytesInBase64) {
  auto secret = TavrinHostBootstrapConfiguration::makeDefaultControlAuthSecret();
  ASSERT_EQ(secret.size(), 44u);
  EXPECT_EQ(secret.back(), '=');
  EXPECT_NE(secret[42], '=');
  EXPECT_EQ(pf::base64Decode(secret)->size(), 32u);
  EXPECT_NE(secret, TavrinHostBootstrapConfiguration::makeDefaultControlAuthSecret());
}

TEST(TavrinHostBootstrapConfigurationTest, BuiltInDefaultIsDisabledOnPort38551) {
  auto record = TavrinHostBootstrapConfiguration::builtInDefault();
  EXPECT_FALSE(record.enabled);
  EXPECT_EQ(record.controlPort, 38551);
  EXPECT_EQ(record.controlAuthSecret.size(), 44u);
  auto expected = TavrinHostBootstrapConfiguration::fromJson(pf::parseJson("{}"));
  expected.controlPort = 38551;
  expected.controlAuthSecret = record.controlAuthSecret;
  EXPECT_EQ(record, expected);
}

TEST(TavrinHostBootstrapConfigurationTest, NullKeysTakeDefaultsAndWrongTypesFail) {
  auto record = TavrinHostBootstrapConfiguration::fromJson(
      pf::parseJson(R"({"enabled":null,"controlPort":null,"autoEndpoints":null,"controlAuthSecret":"s","unknown":[1]})"));
  EXPECT_FALSE(record.enabled);
  EXPECT_EQ(record.controlPort, 9851);
  EXPECT_EQ(record.controlAuthSecret, "s");

  const char* failing[] = {
      R"([])",
      R"({"enabled":"true"})",
      R"({"controlPort":"38551"})",
      R"({"sshHostKeyFingerprints":"SHA256:x"})",
      R"({"wakeOnLANBroadcasts":[1]})",
      R"({"autoEndpoints":[{"host":"a","port":22,"source":"elsewhere"}]})",
      R"({"autoEndpoints":[{"host":"a","port":70000,"source":"auto"}]})",
  };
  for (const char* text : failing) {
    SCOPED_TRACE(text);
    EXPECT_THROW((void)TavrinHostBootstrapConfiguration::fromJson(pf::parseJson(text)), pf::JsonDecodingError);
  }
}

TEST(TavrinHostBootstrapConfigurationTest, EncodesAll17KeysInOrderAndRoundTrips) {
  TavrinHostBootstrapConfiguration record;
  record.enabled = true;
  record.userEndpointHost = "mac.local";
  record.controlPort = 70000;
  record.controlAuthSecret = "secret";
  record.autoEndpoints = {{"10.0.0.2", 38551, QuarnBootstrapEndpointSource::auto_}};
  record.sshHostKeyFingerprints = {"SHA256:abc"};
  record.wakeOnLANBroadcasts = {"10.0.0.255"};
  record.wakeOnLANUsesWiFi = true;
  record.preloginDaemonReady = true;
  auto json = record.toJson();
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  std::vector<std::string> expected{"enabled",
                                    "userEndpointHost",
                                    "userEndpointPort",
                                    "sshPort",
                                    "controlPort",
                                    "controlAuthSecret",
                                    "autoEndpoints",
                                    "sshHostKeyFingerprints",
                                    "manualWakeOnLANMACAddress",
                                    "wakeOnLANMACAddress",
                                    "wakeOnLANBroadcasts",
                                    "wakeOnLANInterfaceName",
                                    "wakeOnLANInterfaceDisplayName",
                                    "wakeOnLANUsesWiFi",
                                    "wakeOnLANWiFiPrivateAddressWarning",
                                    "remoteLoginReachable",
                                    "preloginDaemonReady"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(TavrinHostBootstrapConfiguration::fromJson(pf::parseJson(pf::encodeJson(json))), record);
}

TEST(TavrinHostBootstrapConfigurationTest, MetadataEndpointsPortsAndSecret) {
  struct Row {
    const char* name;
    const char* json;
    std::vector<quarn::QuarnBootstrapEndpoint> endpoints;
    std::optional<std::uint16_t> controlPort;
    std::optional<std::string> secret;
  };
  const Row rows[] = {
      {"user endpoint trimmed and first",
       R"({"userEndpointHost":"  mac.local\n","userEndpointPort":22,"autoEndpoints":[{"host":"10.0.0.2","port":1,"source":"auto"}],"controlAuthSecret":"s"})",
       {{"mac.local", 22, QuarnBootstrapEndpointSource::user}, {"10.0.0.2", 1, QuarnBootstrapEndpointSource::auto_}},
       9851,
       std::nullopt},
      {"user port 0 gives no user endpoint",
       R"({"userEndpointHost":"mac.local","userEndpointPort":0,"autoEndpoints":[{"host":"10.0.0.2","port":1,"source":"auto"}]})",
       {{"10.0.0.2", 1, QuarnBootstrapEndpointSource::auto_}},
       9851,
       std::nullopt},
      {"control port out of range", R"({"enabled":true,"controlPort":70000})", {}, std::nullopt, std::nullopt},
      {"not ready: no secret", R"({"controlAuthSecret":"abc","preloginDaemonReady":false})", {}, 9851, std::nullopt},
      {"ready but blank secret", R"({"controlAuthSecret":" \n ","preloginDaemonReady":true})", {}, 9851, std::nullopt},
      {"ready: trimmed secret", R"({"controlAuthSecret":" abc\n","preloginDaemonReady":true})", {}, 9851, "abc"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto metadata = TavrinHostBootstrapConfiguration::fromJson(pf::parseJson(row.json)).toBootstrapMetadata();
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->version, 7);
    EXPECT_EQ(metadata->endpoints, row.endpoints);
    EXPECT_EQ(metadata->controlPort, row.controlPort);
    EXPECT_EQ(metadata->controlAuthSecret, row.secret);
    EXPECT_EQ(metadata->controlCapabilities.count(quarn::QuarnBootstrapControlCapability::commands), row.secret ? 1u : 0u);
  }
}

TEST(TavrinHostBootstrapConfigurationTest, MetadataWakeOnLAN) {
  struct Row {
    const char* name;
    const char* manual;
    const char* detected;
    std::vector<std::string> broadcasts;
    std::optional<quarn::QuarnWakeOnLANInfo> expected;
  };
  const Row rows[] = {
      {"valid manual wins as written", " aa-bb-cc-dd-ee-ff ", "11:22:33:44:55:66", {" 10.0.0.255 ", ""},
       quarn::QuarnWakeOnLANInfo{"aa-bb-cc-dd-ee-ff", {"10.0.0.255"}}},
      {"invalid manual falls back to detected", "aa:bb:cc:dd:ee:gg", "11:22:33:44:55:66", {"10.0.0.255"},
       quarn::QuarnWakeOnLANInfo{"11:22:33:44:55:66", {"10.0.0.255"}}},
      {"invalid manual and no detected", "aa:bb:cc:dd:ee:gg", "", {"10.0.0.255"}, std::nullopt},
      {"only blank broadcasts", "aa:bb:cc:dd:ee:ff", "", {"", "   "}, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TavrinHostBootstrapConfiguration record;
    record.manualWakeOnLANMACAddress = row.manual;
    record.wakeOnLANMACAddress = row.detected;
    record.wakeOnLANBroadcasts = row.broadcasts;
    record.sshHostKeyFingerprints = {" SHA256:a ", "", "\n"};
    auto metadata = record.toBootstrapMetadata();
    EXPECT_EQ(metadata->wakeOnLAN, row.expected);
    EXPECT_EQ(metadata->sshHostKeyFingerprints, std::vector<std::string>{"SHA256:a"});
  }
}

}  // namespace
}  // namespace tavrin::bootstrap_runtime
