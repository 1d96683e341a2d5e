#include "Quarn/peers/QuarnPeerAdvertisement.hpp"

#include <gtest/gtest.h>

#include "platform/foundation/Json.hpp"
#include "quarn-networking/QuarnTXTRecord.hpp"

namespace {

using platform::foundation::Json;
using platform::foundation::JsonDecodingError;
using platform::foundation::UUID;
using quarn::DeviceType;
using quarn::QuarnDirectPathKind;
using quarn::QuarnDirectTransportAdvertisement;
using quarn::QuarnPeerAdvertisement;
using quarn::QuarnTransportKind;
using quarn::QuarnTXTMap;

const UUID kAdvertisedDevice = *UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

QuarnPeerAdvertisement full() {
  return QuarnPeerAdvertisement(
      3, kAdvertisedDevice, "key-1", DeviceType::mac, "Mac15,3", "laptop", "MacBook", "studio.local",
      {{QuarnTransportKind::tcp, 38448, QuarnDirectPathKind::wired},
       {QuarnTransportKind::quic, 38449},
       {QuarnTransportKind::udp, 9000, QuarnDirectPathKind::wifi}},
      {{"quarn.host.target-app.v1", "app.one"}, {"note", "hello world"}});
}

TEST(QuarnPeerAdvertisementTest, WritesTheTXTMap) {
  auto txt = full().toTXTRecord();
  EXPECT_EQ(txt, (QuarnTXTMap{{"proto", "3"},
                              {"did", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},
                              {"ikid", "key-1"},
                              {"dt", "mac"},
                              {"model", "Mac15,3"},
                              {"icon", "laptop"},
                              {"family", "MacBook"},
                              {"hn", "studio.local"},
                              {"tcp", "38448"},
                              {"tcp-path", "wired"},
                              {"quic", "38449"},
                              {"udp", "9000"},
                              {"udp-path", "wifi"},
                              {"quarn.host.target-app.v1", "app.one"},
                              {"note", "hello world"}}));
  // And it fits a DNS-SD TXT record.
  auto record = quarn::networking::QuarnTXTRecord::fromDictionary(txt);
  auto decoded = quarn::networking::QuarnTXTRecord::decode(record.encodedData());
  EXPECT_EQ(QuarnPeerAdvertisement::fromTXTRecord(decoded.stringDictionary()), full());
}

TEST(QuarnPeerAdvertisementTest, WritingRules) {
  // Reserved keys never come from metadata; a later transport of one kind
  // replaces the port and keeps an earlier path when it has none.
  QuarnPeerAdvertisement ad(-2, std::nullopt, std::nullopt, DeviceType::unknown, std::nullopt, std::nullopt,
                            std::nullopt, std::nullopt,
                            {{QuarnTransportKind::udp, 5000, QuarnDirectPathKind::wifi}, {QuarnTransportKind::udp, 6000}},
                            {{"hn", "x"}, {"proto", "9"}, {"Proto", "kept"}, {"empty", ""}});
  EXPECT_EQ(ad.toTXTRecord(), (QuarnTXTMap{{"proto", "-2"},
                                           {"dt", "unknown"},
                                           {"udp", "6000"},
                                           {"udp-path", "wifi"},
                                           {"Proto", "kept"},
                                           {"empty", ""}}));
  EXPECT_FALSE(QuarnPeerAdvertisement().toTXTRecord().contains("dt"));
}

TEST(QuarnPeerAdvertisementTest, ReadsTXTMapsLeniently) {
  struct Row {
    const char* name;
    QuarnTXTMap txt;
    std::function<void(const QuarnPeerAdvertisement&)> check;
  };
  using Transports = std::vector<QuarnDirectTransportAdvertisement>;
  const Row rows[] = {
      {"no proto", {}, [](auto& a) { EXPECT_EQ(a.protocolVersion(), 1); }},
      {"bad proto", {{"proto", "abc"}}, [](auto& a) { EXPECT_EQ(a.protocolVersion(), 1); }},
      {"padded proto", {{"proto", " 7\n"}}, [](auto& a) { EXPECT_EQ(a.protocolVersion(), 7); }},
      {"plus proto", {{"proto", "+7"}}, [](auto& a) { EXPECT_EQ(a.protocolVersion(), 7); }},
      {"negative proto", {{"proto", "-2"}}, [](auto& a) { EXPECT_EQ(a.protocolVersion(), -2); }},
      {"proto out of range", {{"proto", "9223372036854775808"}}, [](auto& a) { EXPECT_EQ(a.protocolVersion(), 1); }},
      {"lowest proto", {{"proto", "-9223372036854775808"}},
       [](auto& a) { EXPECT_EQ(a.protocolVersion(), std::numeric_limits<std::int64_t>::min()); }},
      {"path match is case-sensitive", {{"tcp", "443"}, {"tcp-path", "WiFi"}},
       [](auto& a) { EXPECT_EQ(a.directTransports(), (Transports{{QuarnTransportKind::tcp, 443}})); }},
      {"port zero", {{"tcp", "0"}}, [](auto& a) { EXPECT_TRUE(a.directTransports().empty()); }},
      {"port too large", {{"tcp", "65536"}}, [](auto& a) { EXPECT_TRUE(a.directTransports().empty()); }},
      {"port with a space inside", {{"tcp", "44 3"}}, [](auto& a) { EXPECT_TRUE(a.directTransports().empty()); }},
      {"port with two signs", {{"tcp", "++4"}}, [](auto& a) { EXPECT_TRUE(a.directTransports().empty()); }},
      {"fixed kind order", {{"udp", "9000"}, {"tcp", "22"}},
       [](auto& a) {
         EXPECT_EQ(a.directTransports(),
                   (Transports{{QuarnTransportKind::tcp, 22}, {QuarnTransportKind::udp, 9000}}));
       }},
      {"path without port", {{"quic-path", "awdl"}},
       [](auto& a) {
         EXPECT_TRUE(a.directTransports().empty());
         EXPECT_TRUE(a.metadata().empty());
       }},
      {"metadata normalised", {{"note", "  "}, {"nul", std::string("a\0b", 3)}, {"Proto", "x"}},
       [](auto& a) { EXPECT_EQ(a.metadata(), (quarn::QuarnMetadata{{"nul", "a"}, {"Proto", "x"}})); }},
      {"unknown device type kept", {{"dt", "tv"}},
       [](auto& a) {
         EXPECT_EQ(a.deviceType(), DeviceType::unknown);
         EXPECT_EQ(a.deviceTypeWireValue()->rawValue, "tv");
         EXPECT_EQ(a.toTXTRecord().at("dt"), "tv");
       }},
      {"blank device type", {{"dt", " \t"}}, [](auto& a) { EXPECT_FALSE(a.deviceType().has_value()); }},
      {"lower-case device id", {{"did", "e621e1f8-c36c-495a-93fc-0c247a3e6e5f"}},
       [](auto& a) { EXPECT_EQ(a.deviceID(), kAdvertisedDevice); }},
      {"bad device id", {{"did", "not-a-uuid"}}, [](auto& a) { EXPECT_FALSE(a.deviceID().has_value()); }},
      {"strings normalised", {{"hn", " host\0junk"}, {"model", "\n"}},
       [](auto& a) {
         EXPECT_EQ(a.hostName(), "host");
         EXPECT_FALSE(a.modelIdentifier().has_value());
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    row.check(QuarnPeerAdvertisement::fromTXTRecord(row.txt));
  }
}

TEST(QuarnPeerAdvertisementTest, JsonRoundTripsAndFailsStrictly) {
  auto json = full().toJson();
  EXPECT_EQ(json["deviceID"], "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  EXPECT_EQ(json["deviceType"], "mac");
  EXPECT_FALSE(json["directTransports"][1].contains("pathKind"));
  EXPECT_EQ(QuarnPeerAdvertisement::fromJson(json), full());

  auto minimal = QuarnPeerAdvertisement().toJson();
  EXPECT_EQ(minimal.dump(), R"({"protocolVersion":1,"directTransports":[],"metadata":{}})");

  auto watch = Json::parse(R"({"protocolVersion":2,"deviceType":"watch","directTransports":[],"metadata":{},
                               "deviceID":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","future":true,"hostName":null})");
  auto decoded = QuarnPeerAdvertisement::fromJson(watch);
  EXPECT_EQ(decoded.deviceType(), DeviceType::unknown);
  EXPECT_EQ(decoded.toJson()["deviceType"], "watch");
  EXPECT_EQ(decoded.deviceID(), kAdvertisedDevice);
  EXPECT_FALSE(decoded.hostName().has_value());

  const char* failures[] = {
      R"({"protocolVersion":1,"directTransports":[]})",
      R"({"protocolVersion":null,"directTransports":[],"metadata":{}})",
      R"({"protocolVersion":"1","directTransports":[],"metadata":{}})",
      R"({"protocolVersion":1,"directTransports":{},"metadata":{}})",
      R"({"protocolVersion":1,"directTransports":[],"metadata":{"a":1}})",
      R"({"protocolVersion":1,"directTransports":[{"transportKind":"sctp","port":1}],"metadata":{}})",
      R"({"protocolVersion":1,"directTransports":[{"transportKind":"tcp","port":1,"pathKind":"ethernet"}],"metadata":{}})",
      R"({"protocolVersion":1,"directTransports":[{"transportKind":"tcp","port":70000}],"metadata":{}})",
      R"({"protocolVersion":1,"directTransports":[],"metadata":{},"deviceType":3})",
      R"({"protocolVersion":1,"directTransports":[],"metadata":{},"deviceID":"nope"})",
  };
  for (const char* text : failures) {
    SCOPED_TRACE(text);
    EXPECT_THROW((void)QuarnPeerAdvertisement::fromJson(Json::parse(text)), JsonDecodingError);
  }
}

TEST(QuarnPeerAdvertisementTest, UnknownDeviceTypeTextsAreEqualAndHashAlike) {
  auto tv = QuarnPeerAdvertisement::fromTXTRecord({{"dt", "tv"}});
  auto unknown = QuarnPeerAdvertisement::fromTXTRecord({{"dt", "unknown"}});
  auto ipad = QuarnPeerAdvertisement::fromTXTRecord({{"dt", "iPad"}});
  auto lowerIpad = QuarnPeerAdvertisement::fromTXTRecord({{"dt", "ipad"}});
  EXPECT_EQ(tv, unknown);
  EXPECT_EQ(tv, lowerIpad);
  EXPECT_NE(tv, ipad);
  EXPECT_NE(tv, QuarnPeerAdvertisement());
  std::hash<QuarnPeerAdvertisement> hash;
  EXPECT_EQ(hash(tv), hash(unknown));
}

TEST(QuarnPeerAdvertisementTest, ReplacingKeepsAnUnknownTypeTextAndRebuildingNamesItUnknown) {
  auto tv = QuarnPeerAdvertisement::fromTXTRecord({{"dt", "tv"}, {"model", "M"}, {"tcp", "7"}});
  const std::vector<QuarnDirectTransportAdvertisement> udp{{QuarnTransportKind::udp, 9, std::nullopt}};
  auto replaced = tv.replacing(tv.identityKeyID(), udp, {{"k", "v"}});
  auto rebuilt = tv.rebuilding(udp, {{"k", "v"}});
  EXPECT_EQ(replaced.deviceTypeWireValue()->rawValue, "tv");
  EXPECT_EQ(rebuilt.deviceTypeWireValue()->rawValue, "unknown");
  EXPECT_EQ(rebuilt, replaced);  // wire texts compare by their derived types
  EXPECT_EQ(rebuilt.modelIdentifier(), std::optional<std::string>("M"));
  EXPECT_EQ(rebuilt.directTransports(), udp);
  EXPECT_EQ(rebuilt.metadata(), (quarn::QuarnMetadata{{"k", "v"}}));
  EXPECT_FALSE(QuarnPeerAdvertisement().rebuilding({}, {}).deviceTypeWireValue().has_value());
}

TEST(DeviceTypeTest, RawValuesAndLenientJson) {
  EXPECT_EQ(quarn::deviceTypeFromRawValue("iPad"), DeviceType::iPad);
  EXPECT_EQ(quarn::deviceTypeFromRawValue("ipad"), std::nullopt);
  EXPECT_EQ(quarn::deviceTypeFromJson(Json("watch")), DeviceType::unknown);
  EXPECT_THROW((void)quarn::deviceTypeFromJson(Json(1)), JsonDecodingError);
  EXPECT_EQ(quarn::displayName(DeviceType::vision), "Apple Vision Pro");
  EXPECT_EQ(quarn::systemImage(DeviceType::unknown), "questionmark.circle");
}

}  // namespace
