#include <gtest/gtest.h>

#include "Quarn/wire-format/QuarnProtocolConstants.hpp"
#include "Quarn/wire-format/QuarnProtocolNegotiation.hpp"
#include "platform/foundation/Json.hpp"

namespace {

using namespace quarn;
namespace fd = platform::foundation;

TEST(QuarnProtocolNegotiationTests, ClientHelloEncodesInFieldOrder) {
  auto hello = QuarnProtocolNegotiation::clientHello(3, quarnSupportedFeatures);
  EXPECT_EQ(fd::encodeJson(hello.toJson()), R"({"protocolVersion":3,"supportedFeatures":31,"selectedFeatures":0})");
  EXPECT_EQ(fd::encodeJson(hello.toJson(), {.sortedKeys = true}),
            R"({"protocolVersion":3,"selectedFeatures":0,"supportedFeatures":31})");
}

TEST(QuarnProtocolNegotiationTests, DecodesUnknownBitsAndIgnoresExtraKeys) {
  auto decoded = QuarnProtocolNegotiation::fromJson(
      fd::parseJson(R"({"protocolVersion":7,"supportedFeatures":4294967296,"selectedFeatures":18,"extra":true})"));
  EXPECT_EQ(decoded.protocolVersion, 7);
  EXPECT_EQ(decoded.supportedFeatures.rawValue, 4294967296ull);
  EXPECT_TRUE((decoded.supportedFeatures & quarnSupportedFeatures).isEmpty());
  EXPECT_TRUE(decoded.selectedFeatures.contains(QuarnFeatureSet::protocolNegotiation | QuarnFeatureSet::encryptedMediaV1));
  EXPECT_EQ(QuarnProtocolNegotiation::fromJson(decoded.toJson()), decoded);
}

TEST(QuarnProtocolNegotiationTests, RefusesMissingOrMistypedKeys) {
  const char* rows[] = {
      R"({"protocolVersion":3,"supportedFeatures":31})",
      R"({"supportedFeatures":31,"selectedFeatures":0})",
      R"({"protocolVersion":"3","supportedFeatures":31,"selectedFeatures":0})",
      R"({"protocolVersion":3,"supportedFeatures":-1,"selectedFeatures":0})",
      R"({"protocolVersion":3,"supportedFeatures":31,"selectedFeatures":null})",
      R"([3,31,0])",
  };
  for (const char* row : rows) {
    SCOPED_TRACE(row);
    EXPECT_THROW((void)QuarnProtocolNegotiation::fromJson(fd::parseJson(row)), fd::JsonDecodingError);
  }
}

TEST(QuarnFeatureSetTests, SetOperations) {
  QuarnFeatureSet set;
  EXPECT_TRUE(set.isEmpty());
  set.insert(QuarnFeatureSet::identityAuthV2);
  set.insert(QuarnFeatureSet(0x40));
  EXPECT_EQ(set.rawValue, 0x44u);
  set.remove(QuarnFeatureSet::identityAuthV2);
  EXPECT_EQ(set, QuarnFeatureSet(0x40));
  EXPECT_EQ((QuarnFeatureSet::controlMessageRouting | QuarnFeatureSet::protocolNegotiation | QuarnFeatureSet::identityAuthV2 |
             QuarnFeatureSet::datagramRegistrationAuthV1 | QuarnFeatureSet::encryptedMediaV1),
            quarnSupportedFeatures);
}

}  // namespace
