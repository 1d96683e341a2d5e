#include "platform/foundation/Json.hpp"
#include "tavrin-wire/TavrinWireProtocol.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace tavrin::wire {
namespace {

namespace pf = platform::foundation;

TEST(TavrinWireProtocolTest, JudgesVersionRanges) {
  struct Row {
    const char* name;
    std::int64_t localCurrent, localMinimum, peerCurrent, peerMinimum;
    bool compatible;
    std::optional<std::int64_t> negotiated;
  };
  const Row rows[] = {
      {"same build", 260714, 260604, 260714, 260604, true, 260714},
      {"older peer", 260714, 260604, 260604, 260604, true, 260604},
      {"older local", 260604, 260604, 260714, 260604, true, 260604},
      {"peer below local minimum", 10, 5, 4, 1, false, std::nullopt},
      {"peer minimum above local", 10, 5, 20, 11, false, std::nullopt},
      {"peer current equals local minimum", 10, 5, 5, 1, true, 5},
      {"local current below its own minimum", 10, 12, 20, 5, true, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(TavrinWireProtocol::isCompatible(row.localCurrent, row.localMinimum, row.peerCurrent, row.peerMinimum),
              row.compatible);
    EXPECT_EQ(TavrinWireProtocol::negotiatedVersion(row.localCurrent, row.localMinimum, row.peerCurrent, row.peerMinimum),
              row.negotiated);
  }
}

TEST(TavrinWireProtocolTest, ConstantsMatchTheGeneratedVersions) {
  static_assert(TavrinWireProtocol::currentControlVersion == 260714);
  static_assert(TavrinWireProtocol::minimumControlVersion == 260604);
  static_assert(TavrinWireProtocol::currentDiscoveryVersion == 260604);
  static_assert(TavrinWireProtocol::minimumDiscoveryVersion == 260604);
  static_assert(TavrinWireProtocol::currentMediaPacketVersion == 260604);
  static_assert(TavrinWireProtocol::minimumMediaPacketVersion == 260604);
  static_assert(TavrinWireProtocol::preRearchitectureCompatibilityVersion == 260604);
  static_assert(TavrinWireProtocol::rearchitectureCutoverVersion == 260605);
}

TEST(TavrinProtocolVersionTest, OrdersAndCodesAsABareInteger) {
  EXPECT_FALSE(TavrinProtocolVersion::supportedControlVersions().contains(TavrinProtocolVersion::rearchitectureCutoverControl()));
  EXPECT_EQ(TavrinProtocolVersion::supportedControlVersions(),
            (std::set{TavrinProtocolVersion(260604), TavrinProtocolVersion(260714)}));
  std::vector versions{TavrinProtocolVersion(260714), TavrinProtocolVersion(-1), TavrinProtocolVersion(260605),
                       TavrinProtocolVersion(0), TavrinProtocolVersion(260604)};
  std::sort(versions.begin(), versions.end());
  EXPECT_EQ(versions, (std::vector{TavrinProtocolVersion(-1), TavrinProtocolVersion(0), TavrinProtocolVersion(260604),
                                   TavrinProtocolVersion(260605), TavrinProtocolVersion(260714)}));
  EXPECT_EQ(pf::encodeJson(TavrinProtocolVersion::currentControl().toJson()), "260714");
  EXPECT_EQ(TavrinProtocolVersion::fromJson(pf::parseJson("260714")), TavrinProtocolVersion::currentControl());
  for (const char* bad : {"\"260714\"", "260714.5", "{}", "null", "true"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW((void)TavrinProtocolVersion::fromJson(pf::parseJson(bad)), pf::JsonDecodingError);
  }
  // The build's own line meets a peer at 260604/260604 on 260604.
  EXPECT_EQ(TavrinWireProtocol::negotiatedVersion(TavrinWireProtocol::currentControlVersion,
                                                  TavrinWireProtocol::minimumControlVersion, 260604, 260604),
            260604);
}

}  // namespace
}  // namespace tavrin::wire
