#include <gtest/gtest.h>

#include <functional>

#include "Quarn/session/QuarnSessionHelloError.hpp"
#include "Quarn/session-records/QuarnSessionHello.hpp"
#include "Quarn/session-records/QuarnSessionHelloRequest.hpp"
#include "Quarn/session-records/QuarnSessionRole.hpp"
#include "platform/foundation/Json.hpp"

namespace {

using namespace quarn;
namespace fd = platform::foundation;

const fd::UUID kDeviceID = *fd::UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

QuarnSessionHello::Identity sampleIdentity() {
  return {std::string(64, 'a'), fd::Bytes(65, 0x04), fd::Bytes(65, 0x05), 1700000000123, "2b1c0d4e-nonce",
          fd::Bytes{0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01}};
}

QuarnSessionHello sampleHello(std::optional<std::string> account = std::string("user/1")) {
  QuarnPeerAdvertisement advertisement(
      3, kDeviceID, std::string("kid"), DeviceType::mac, std::nullopt, std::nullopt, std::nullopt,
      std::string("host.local"), {QuarnDirectTransportAdvertisement(QuarnTransportKind::udp, 9000)},
      {{"k/1", "v\"2"}, {"a", "\xC3\xA9"}});
  return QuarnSessionHello(kDeviceID, "Ann\xE2\x80\x99s Mac", DeviceType::mac, 3, advertisement,
                           {"quarn.streams.v1", "quarn.handshake.v1"}, std::move(account), sampleIdentity());
}

std::string transcriptForm(const fd::Json& json) { return fd::encodeJson(json, {.sortedKeys = true}); }

TEST(QuarnSessionHelloTests, DecodedHelloEncodesToTheBytesThatWereSent) {
  for (const auto& hello : {sampleHello(), sampleHello(std::nullopt)}) {
    SCOPED_TRACE(hello.iCloudUserID().value_or("no account"));
    const auto sent = hello.toJson();
    const std::string sentBytes = fd::encodeJson(sent);
    const auto received = QuarnSessionHello::fromJson(fd::parseJson(sentBytes));
    EXPECT_EQ(received, hello);
    EXPECT_EQ(fd::encodeJson(received.toJson()), sentBytes);
    EXPECT_EQ(transcriptForm(received.toJson()), transcriptForm(sent));
  }
}

TEST(QuarnSessionHelloTests, WritesTheWireForm) {
  auto json = sampleHello().toJson();
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"deviceID", "deviceName", "deviceType", "protocolVersion", "advertisement",
                                            "supportedFeatures", "iCloudUserID", "identity"}));
  EXPECT_EQ(json["deviceID"], "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  EXPECT_EQ(json["supportedFeatures"], (fd::Json{"quarn.streams.v1", "quarn.handshake.v1"}));
  EXPECT_EQ(fd::encodeJson(json["identity"]),
            R"({"keyID":")" + std::string(64, 'a') + R"(","publicKey":")" + fd::base64Encode(fd::Bytes(65, 0x04)) +
                R"(","ephemeralPublicKey":")" + fd::base64Encode(fd::Bytes(65, 0x05)) +
                R"(","timestampMs":1700000000123,"nonce":"2b1c0d4e-nonce","signature":"MAYCAQECAQE="})");
  EXPECT_FALSE(sampleHello(std::nullopt).toJson().contains("iCloudUserID"));
}

TEST(QuarnSessionHelloTests, DeviceTypeWireValueIsKeptExactly) {
  struct Row {
    const char* wire;
    DeviceType deviceType;
  };
  const Row rows[] = {{"watch", DeviceType::unknown}, {"Mac", DeviceType::unknown}, {"iPad", DeviceType::iPad},
                      {"unknown", DeviceType::unknown}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.wire);
    auto json = sampleHello().toJson();
    json["deviceType"] = row.wire;
    auto hello = QuarnSessionHello::fromJson(json);
    EXPECT_EQ(hello.deviceType(), row.deviceType);
    EXPECT_EQ(hello.deviceTypeWireValue().rawValue, row.wire);
    EXPECT_EQ(hello.toJson()["deviceType"], row.wire);
  }
  auto watch = sampleHello().toJson();
  watch["deviceType"] = "watch";
  auto unknown = sampleHello().toJson();
  unknown["deviceType"] = "unknown";
  EXPECT_NE(QuarnSessionHello::fromJson(watch), QuarnSessionHello::fromJson(unknown));

  const auto& base = sampleHello();
  QuarnSessionHello iPad(kDeviceID, "x", DeviceType::iPad, 3, base.advertisement(), {}, std::nullopt, sampleIdentity());
  EXPECT_EQ(iPad.deviceTypeWireValue().rawValue, "iPad");
}

TEST(QuarnSessionHelloTests, DecodingRules) {
  struct Row {
    const char* name;
    std::function<void(fd::Json&)> edit;
    bool decodes;
  };
  const Row rows[] = {
      {"account missing", [](fd::Json& j) { j.erase("iCloudUserID"); }, true},
      {"account null", [](fd::Json& j) { j["iCloudUserID"] = nullptr; }, true},
      {"unknown key", [](fd::Json& j) { j["future"] = 1; }, true},
      {"lower-case device identifier", [](fd::Json& j) { j["deviceID"] = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f"; }, true},
      {"identity missing", [](fd::Json& j) { j.erase("identity"); }, false},
      {"signature missing", [](fd::Json& j) { j["identity"].erase("signature"); }, false},
      {"signature not Base64", [](fd::Json& j) { j["identity"]["signature"] = "***"; }, false},
      {"device identifier not a UUID", [](fd::Json& j) { j["deviceID"] = "E621E1F8"; }, false},
      {"version as text", [](fd::Json& j) { j["protocolVersion"] = "3"; }, false},
      {"feature not a string", [](fd::Json& j) { j["supportedFeatures"] = fd::Json{1}; }, false},
      {"features not a list", [](fd::Json& j) { j["supportedFeatures"] = "quarn.streams.v1"; }, false},
      {"device name missing", [](fd::Json& j) { j.erase("deviceName"); }, false},
      {"advertisement missing", [](fd::Json& j) { j.erase("advertisement"); }, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto json = sampleHello().toJson();
    row.edit(json);
    if (row.decodes) {
      auto hello = QuarnSessionHello::fromJson(json);
      if (!json.contains("iCloudUserID") || json["iCloudUserID"].is_null()) {
        EXPECT_FALSE(hello.iCloudUserID().has_value());
      }
    } else {
      EXPECT_THROW((void)QuarnSessionHello::fromJson(json), fd::JsonDecodingError);
    }
  }
}

TEST(QuarnSessionRoleTests, RawValuesAndJson) {
  EXPECT_EQ(sessionRoleFromRawValue("initiator"), QuarnSessionRole::initiator);
  EXPECT_EQ(sessionRoleFromRawValue("receiver"), QuarnSessionRole::receiver);
  EXPECT_FALSE(sessionRoleFromRawValue("Initiator").has_value());
  EXPECT_EQ(fd::encodeJson(toJson(QuarnSessionRole::receiver)), "\"receiver\"");
  EXPECT_EQ(sessionRoleFromJson(fd::Json("initiator")), QuarnSessionRole::initiator);
  EXPECT_THROW((void)sessionRoleFromJson(fd::Json("observer")), fd::JsonDecodingError);
  EXPECT_THROW((void)sessionRoleFromJson(fd::Json(1)), fd::JsonDecodingError);
}

TEST(QuarnSessionHelloRequestTests, DefaultFeaturesInTheirOrder) {
  EXPECT_EQ(QuarnSessionHelloRequest::defaultFeatures(),
            (std::vector<std::string>{"quarn.handshake.v1", "quarn.session-encryption.v1", "quarn.session-security.v2",
                                      "quarn.streams.v1", "quarn.priority-input.v1"}));
  EXPECT_EQ(QuarnSessionHelloRequest::sessionSecurityV2Feature, QuarnSessionHelloRequest::defaultFeatures()[2]);
}

TEST(QuarnSessionHelloErrorTests, FixedDescriptions) {
  struct Row {
    QuarnSessionHelloError error;
    const char* description;
  };
  const Row rows[] = {
      {QuarnSessionHelloError::invalidKeyID(), "The Quarn session key identifier does not match the presented public key."},
      {QuarnSessionHelloError::invalidSignature(), "The Quarn session signature is invalid."},
      {QuarnSessionHelloError::protocolVersionMismatch(), "The Quarn session protocol version is incompatible."},
      {QuarnSessionHelloError::replayRejected(), "The Quarn session hello was rejected as a replay."},
  };
  std::int64_t code = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.description);
    EXPECT_EQ(row.error.description(), row.description);
    EXPECT_EQ(row.error.domain(), "Quarn.QuarnSessionHelloError");
    EXPECT_EQ(row.error.code(), code++);
  }
}

}  // namespace
