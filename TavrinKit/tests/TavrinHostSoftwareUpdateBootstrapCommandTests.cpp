// The software-update command body: its JSON, its making from a session
// hello, and the two identities it forms with the authenticated peer.
#include <gtest/gtest.h>

#include "Quarn/bootstrap/QuarnBootstrapControlServer.hpp"
#include "Quarn/session-records/QuarnSessionHelloRequest.hpp"
#include "TavrinKit/model/TavrinHostSoftwareUpdateBootstrapCommand.hpp"
#include "platform/foundation/Json.hpp"

namespace {

using tavrin::kit::TavrinHostSoftwareUpdateBootstrapCommand;
using platform::foundation::Json;
using platform::foundation::JsonDecodingError;
using platform::foundation::UUID;

const UUID kCommandID = UUID::parse("6BA7B810-9DAD-11D1-80B4-00C04FD430C8").value();

TEST(TavrinHostSoftwareUpdateBootstrapCommandTest, Coding) {
  TavrinHostSoftwareUpdateBootstrapCommand body(kCommandID, "Studio", quarn::DeviceType::iPad, std::nullopt, {});
  EXPECT_EQ(body.toJson().dump(),
            "{\"clientDeviceID\":\"6BA7B810-9DAD-11D1-80B4-00C04FD430C8\",\"clientName\":\"Studio\","
            "\"clientDeviceType\":\"iPad\",\"advertisementMetadata\":{}}");
  EXPECT_EQ(TavrinHostSoftwareUpdateBootstrapCommand::fromJson(body.toJson()), body);

  auto parsed = [](const char* text) {
    return TavrinHostSoftwareUpdateBootstrapCommand::fromJson(platform::foundation::parseJson(text));
  };
  auto full = parsed(
      R"({"clientDeviceID":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","clientName":"n","clientDeviceType":"watch",)"
      R"("clientICloudUserID":"u1","advertisementMetadata":{"k":"v"},"extra":true})");
  EXPECT_EQ(full.clientDeviceID, kCommandID);
  EXPECT_EQ(full.clientDeviceType, quarn::DeviceType::unknown);
  EXPECT_EQ(full.clientICloudUserID, "u1");
  EXPECT_EQ(full.advertisementMetadata, (std::map<std::string, std::string>{{"k", "v"}}));

  const char* refused[] = {
      R"({"clientDeviceID":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","clientName":"n","clientDeviceType":"mac"})",
      R"({"clientDeviceID":"nope","clientName":"n","clientDeviceType":"mac","advertisementMetadata":{}})",
      R"({"clientName":"n","clientDeviceType":"mac","advertisementMetadata":{}})",
      R"({"clientDeviceID":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","clientName":"n","advertisementMetadata":{}})",
      R"({"clientDeviceID":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","clientName":"n","clientDeviceType":"mac","advertisementMetadata":{"k":1}})",
      R"([])",
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    EXPECT_THROW((void)parsed(text), JsonDecodingError);
  }
}

TEST(TavrinHostSoftwareUpdateBootstrapCommandTest, FromHelloAndBothIdentities) {
  quarn::QuarnPeerAdvertisement advertisement(1, std::nullopt, std::nullopt, quarn::DeviceType::mac, std::nullopt,
                                              std::nullopt, std::nullopt, std::nullopt, {}, {{"model", "M1"}});
  quarn::QuarnSessionHelloRequest hello(kCommandID, "Laptop", quarn::DeviceType::mac, advertisement, {"feature-a"}, "user");
  TavrinHostSoftwareUpdateBootstrapCommand body(hello);
  EXPECT_EQ(body, TavrinHostSoftwareUpdateBootstrapCommand(kCommandID, "Laptop", quarn::DeviceType::mac, "user",
                                                           {{"model", "M1"}}));

  const quarn::QuarnBootstrapControlPeer peer{"abc123", {4, 1, 2}, "127.0.0.1:50123"};
  auto product = body.authenticatedPeerIdentity(peer);
  EXPECT_EQ(product.peerID.deviceID, kCommandID);
  EXPECT_EQ(product.peerID.appID, std::nullopt);
  EXPECT_EQ(product.displayName, "Laptop");
  EXPECT_EQ(product.deviceType, std::nullopt);
  EXPECT_EQ(product.iCloudUserID, "user");
  EXPECT_EQ(product.identityKeyID, "abc123");
  EXPECT_EQ(product.identityPublicKey, peer.publicKey);
  EXPECT_TRUE(product.isIdentityAuthenticated);
  EXPECT_EQ(product.endpointDescription, "127.0.0.1:50123");
  EXPECT_EQ(body.authenticatedPeerIdentity(tavrin::identity::TavrinBootstrapAuthenticatedPeer{
                "abc123", {4, 1, 2}, "127.0.0.1:50123"}),
            product);

  auto networking = body.peerIdentity(peer);
  EXPECT_EQ(networking.deviceID, kCommandID);
  EXPECT_EQ(networking.deviceType, quarn::DeviceType::mac);
  EXPECT_EQ(networking.advertisementMetadata, body.advertisementMetadata);
  EXPECT_EQ(networking.identityKeyID, "abc123");
  EXPECT_EQ(networking.identityPublicKey, peer.publicKey);
  EXPECT_EQ(networking.endpoint, "127.0.0.1:50123");
  EXPECT_TRUE(networking.isIdentityAuthenticated);
}

}  // namespace
