// The packet size rules: the preferred sizes per path and profile, the clamp
// rule and the wired-TCP large-packet rule.
#include <gtest/gtest.h>

#include "TavrinKit/media/TavrinMediaPacketSize.hpp"

namespace {

using namespace tavrin::kit;
using PathKind = tavrin::TavrinNetworkPathKind;
using Profile = tavrin::media::TavrinMediaPathProfile;
using quarn::QuarnTransportKind;

TEST(TavrinMediaPacketSizeTest, ClampRuleByPathAndProfile) {
  struct Row {
    const char* name;
    std::optional<std::int64_t> requested;
    std::optional<Profile> profile;
    std::optional<PathKind> kind;
    std::int64_t expected;
  };
  const Row rows[] = {
      {"awdl, nothing requested", std::nullopt, std::nullopt, PathKind::awdl, 1120},
      {"awdl, large request", 9000, std::nullopt, PathKind::awdl, 1120},
      {"awdl radio, small request", 500, Profile::awdlRadio, PathKind::wired, 1120},
      {"wifi, nothing", std::nullopt, std::nullopt, PathKind::wifi, 1320},
      {"wifi, 1000", 1000, std::nullopt, PathKind::wifi, 1200},
      {"wifi, 1300", 1300, std::nullopt, PathKind::wifi, 1300},
      {"wifi, 9000", 9000, Profile::localWiFi, std::nullopt, 1320},
      {"wired, 9000", 9000, std::nullopt, PathKind::wired, 1400},
      {"wired, 1250", 1250, Profile::wired, std::nullopt, 1250},
      {"proximity wired-like", std::nullopt, Profile::proximityWiredLike, std::nullopt, 1400},
      {"cellular", 9000, std::nullopt, PathKind::cellular, 1200},
      {"vpn", std::nullopt, std::nullopt, PathKind::vpn, 1200},
      {"loopback", 1300, std::nullopt, PathKind::loopback, 1200},
      {"other", std::nullopt, std::nullopt, PathKind::other, 1200},
      {"unknown", std::nullopt, std::nullopt, PathKind::unknown, 1200},
      {"absent", std::nullopt, std::nullopt, std::nullopt, 1200},
      {"vpn overlay over wifi", std::nullopt, Profile::vpnOrOverlay, PathKind::wifi, 1320},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(tavrinNegotiatedMediaMaxPacketSize(row.requested, row.profile, row.kind), row.expected);
    if (!row.profile) {
      EXPECT_EQ(tavrinNegotiatedMediaMaxPacketSize(row.requested, row.kind), row.expected);
    }
  }
}

TEST(TavrinMediaPacketSizeTest, LargePacketsOnWiredTCP) {
  auto large = [](std::optional<std::int64_t> requested, std::int64_t maximum) {
    return tavrinNegotiatedMediaMaxPacketSize(requested, Profile::wired, Profile::proximityWiredLike, PathKind::wired,
                                              QuarnTransportKind::tcp, true, maximum);
  };
  EXPECT_EQ(tavrinNegotiatedMediaMaxPacketSize(std::nullopt, Profile::wired, Profile::wired, PathKind::wired,
                                               QuarnTransportKind::tcp, true),
            16384);
  EXPECT_EQ(large(std::nullopt, tavrinWiredTCPMaxPacketSize(tavrin::media::TavrinVideoCodec::pyrowave)), 131072);
  EXPECT_EQ(large(5000, 16384), 5000);
  EXPECT_EQ(large(500, 16384), 1200);
  EXPECT_EQ(large(std::nullopt, 8000), 16384);
  EXPECT_EQ(large(std::nullopt, 1'000'000), 131072);
  EXPECT_EQ(tavrinWiredTCPMaxPacketSize(std::nullopt), 16384);
  EXPECT_EQ(tavrinWiredTCPMaxPacketSize(tavrin::media::TavrinVideoCodec::hevc), 16384);

  EXPECT_EQ(tavrinNegotiatedMediaMaxPacketSize(9000, Profile::wired, Profile::wired, PathKind::wired,
                                               QuarnTransportKind::udp, true),
            1400);
  EXPECT_EQ(tavrinNegotiatedMediaMaxPacketSize(9000, Profile::wired, Profile::wired, PathKind::wired,
                                               QuarnTransportKind::tcp, false),
            1400);
  EXPECT_EQ(tavrinNegotiatedMediaMaxPacketSize(std::nullopt, Profile::localWiFi, Profile::wired, PathKind::wired,
                                               QuarnTransportKind::tcp, true),
            1320);
  EXPECT_FALSE(tavrinSupportsWiredTCPLargeMediaPackets(QuarnTransportKind::tcp, std::nullopt, Profile::wired, true));
  EXPECT_FALSE(tavrinSupportsWiredTCPLargeMediaPackets(std::nullopt, Profile::wired, Profile::wired, true));
}

}  // namespace
