#include <gtest/gtest.h>

#include <stdexcept>

#include "Quarn/security/QuarnDeviceProfile.hpp"

namespace {

using namespace quarn;
namespace fd = platform::foundation;

QuarnDeviceProfile sampleProfile(std::vector<std::string> extraFeatures = {}) {
  return QuarnDeviceProfile{*fd::UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"),
                            "Studio",
                            DeviceType::iPad,
                            std::string("account"),
                            {{"app", "1"}},
                            std::move(extraFeatures)};
}

TEST(QuarnDeviceProfileTests, SupportedFeatures) {
  EXPECT_EQ(sampleProfile().supportedFeatures(),
            (std::vector<std::string>{"quarn.handshake.v1", "quarn.priority-input.v1", "quarn.session-encryption.v1",
                                      "quarn.session-security.v2", "quarn.streams.v1"}));
  EXPECT_EQ(sampleProfile({" \t\n", "quarn.streams.v1", "  app.extra.v1  "}).supportedFeatures(),
            (std::vector<std::string>{"app.extra.v1", "quarn.handshake.v1", "quarn.priority-input.v1",
                                      "quarn.session-encryption.v1", "quarn.session-security.v2", "quarn.streams.v1"}));
}

TEST(QuarnDeviceProfileTests, BuildsAdvertisementAndHelloRequest) {
  auto profile = sampleProfile({"x.v1"});
  std::vector<QuarnDirectTransportAdvertisement> transports{{QuarnTransportKind::udp, 9000},
                                                            {QuarnTransportKind::tcp, 9001}};
  auto advertisement = profile.makeAdvertisement(std::string("kid"), transports);
  EXPECT_EQ(advertisement.protocolVersion(), 3);
  EXPECT_EQ(advertisement.deviceID(), profile.deviceID);
  EXPECT_EQ(advertisement.identityKeyID(), "kid");
  EXPECT_EQ(advertisement.deviceType(), DeviceType::iPad);
  EXPECT_EQ(advertisement.deviceTypeWireValue()->rawValue, "iPad");
  EXPECT_FALSE(advertisement.modelIdentifier() || advertisement.iconName() || advertisement.machineFamily() ||
               advertisement.hostName());
  EXPECT_EQ(advertisement.directTransports(), transports);
  EXPECT_EQ(advertisement.metadata(), (QuarnMetadata{{"app", "1"}}));

  auto transformed = profile.makeAdvertisement(std::nullopt, {}, [](const QuarnMetadata& m) {
    QuarnMetadata out = m;
    out["added"] = "yes";
    return out;
  });
  EXPECT_FALSE(transformed.identityKeyID().has_value());
  EXPECT_EQ(transformed.metadata(), (QuarnMetadata{{"added", "yes"}, {"app", "1"}}));

  auto request = profile.makeHelloRequest(std::string("kid"), transports);
  EXPECT_EQ(request.deviceID, profile.deviceID);
  EXPECT_EQ(request.deviceName, "Studio");
  EXPECT_EQ(request.deviceType, DeviceType::iPad);
  EXPECT_EQ(request.advertisement, advertisement);
  EXPECT_EQ(request.supportedFeatures, profile.supportedFeatures());
  EXPECT_EQ(request.iCloudUserID, "account");
}

TEST(QuarnDeviceProfileTests, FailingTransformFailsBothBuilders) {
  auto failing = [](const QuarnMetadata&) -> QuarnMetadata { throw std::runtime_error("metadata refused"); };
  auto profile = sampleProfile();
  EXPECT_THROW((void)profile.makeAdvertisement(std::nullopt, {}, failing), std::runtime_error);
  EXPECT_THROW((void)profile.makeHelloRequest(std::nullopt, {}, failing), std::runtime_error);
}

}  // namespace
