#include <gtest/gtest.h>

#include <unordered_set>

#include "QuarnCloudKit/PeerRecordSnapshotParser.hpp"
#include "QuarnCloudKit/QuarnCloudKitError.hpp"
#include "QuarnCloudKit/QuarnCloudKitOverlayHint.hpp"
#include "QuarnCloudKit/QuarnCloudKitPeerInfo.hpp"
#include "platform/foundation/Json.hpp"

namespace quarn::cloudkit {
namespace {

namespace pf = platform::foundation;
using pf::Bytes;
using pf::UUID;
using Key = QuarnCloudKitPeerRecordKey;

QuarnCloudKitPeerInfo info(const UUID& id, std::optional<std::string> appID, std::string name) {
  return QuarnCloudKitPeerInfo(id, std::move(appID), std::move(name), DeviceType::mac, QuarnPeerAdvertisement(1, id),
                               pf::Date(), "record", std::nullopt, false, std::nullopt, std::nullopt, {});
}

TEST(QuarnCloudKitRecordFormatTests, OverlayHintsInJson) {
  auto trimmed = QuarnCloudKitOverlayHint::make("  studio.overlay\n", std::nullopt);
  EXPECT_EQ(trimmed.host, "studio.overlay");
  EXPECT_EQ(pf::encodeJson(trimmed.toJson()), R"({"host":"studio.overlay"})");
  EXPECT_EQ(QuarnCloudKitOverlayHint::make("", 1).host, "");
  EXPECT_EQ(pf::encodeJson(QuarnCloudKitOverlayHint::make("h", 9852).toJson()), R"({"host":"h","probePort":9852})");

  struct Row {
    const char* json;
    std::optional<QuarnCloudKitOverlayHint> expected;
  };
  const Row rows[] = {
      {R"({"host":"a","probePort":9852})", QuarnCloudKitOverlayHint{"a", 9852}},
      {R"({"host":" a ","probePort":null})", QuarnCloudKitOverlayHint{" a ", std::nullopt}},
      {R"({"probePort":1,"host":"b"})", QuarnCloudKitOverlayHint{"b", 1}},
      {R"({"host":"a","probePort":65535})", QuarnCloudKitOverlayHint{"a", 65535}},
      {R"({"host":"a","probePort":70000})", std::nullopt},
      {R"({"host":"a","probePort":-1})", std::nullopt},
      {R"({"host":"a","probePort":1.5})", std::nullopt},
      {R"({"host":"a","probePort":"80"})", std::nullopt},
      {R"({"probePort":80})", std::nullopt},
      {R"({"host":5})", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.json);
    std::optional<QuarnCloudKitOverlayHint> decoded;
    try {
      decoded = QuarnCloudKitOverlayHint::fromJson(pf::parseJson(row.json));
    } catch (const pf::JsonDecodingError&) {
    }
    EXPECT_EQ(decoded, row.expected);
  }
  EXPECT_FALSE(QuarnCloudKitOverlayHint::listFromJsonBytes(
      pf::utf8Bytes(R"([{"host":"a","probePort":1},{"host":"b","probePort":70000}])")));
  EXPECT_FALSE(QuarnCloudKitOverlayHint::listFromJsonBytes(pf::utf8Bytes(R"({"host":"a"})")));
  std::vector<QuarnCloudKitOverlayHint> hints{{"a", 1}, {"b", std::nullopt}};
  EXPECT_EQ(QuarnCloudKitOverlayHint::listFromJsonBytes(QuarnCloudKitOverlayHint::listToJsonBytes(hints)), hints);
  EXPECT_EQ(std::hash<QuarnCloudKitOverlayHint>{}(hints[0]), std::hash<QuarnCloudKitOverlayHint>{}({"a", 1}));
}

TEST(QuarnCloudKitRecordFormatTests, RecordKeysAndErrors) {
  EXPECT_EQ(pf::fromRawValue<Key>("relaySessionID"), Key::signalingSessionID);
  EXPECT_EQ(pf::fromRawValue<Key>("signalingSessionID"), std::nullopt);
  EXPECT_EQ(pf::fromRawValue<Key>("DeviceID"), std::nullopt);
  EXPECT_EQ(recordKey(Key::signalingSessionID), "relaySessionID");
  EXPECT_EQ(pf::allCases<Key>().size(), 11u);
  EXPECT_EQ(recordKey(pf::allCases<Key>().back()), "createdAt");

  EXPECT_EQ(QuarnCloudKitError::recordNotSaved().errorDescription(), "Failed to save record to CloudKit");
  EXPECT_EQ(QuarnCloudKitError::containerUnavailable().description(), "CloudKit is not available");
  EXPECT_EQ(QuarnCloudKitError::containerUnavailable().code(), 1);
  EXPECT_NE(QuarnCloudKitError::recordNotSaved(), QuarnCloudKitError::containerUnavailable());
}

TEST(QuarnCloudKitRecordFormatTests, PeerInfosAreEqualByTheirIdentifierAlone) {
  const auto id = UUID::random();
  auto a = info(id, "app", "One");
  auto b = info(id, "app", "Two");
  b.remoteAccessEnabled = true;
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<QuarnCloudKitPeerInfo>{}(a), std::hash<QuarnCloudKitPeerInfo>{}(b));
  EXPECT_NE(info(id, std::nullopt, "One"), a);
  std::unordered_set<QuarnCloudKitPeerInfo> set{a, b, info(id, std::nullopt, "x")};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(a.deviceID(), id);
  EXPECT_EQ(a.appID(), "app");
}

TEST(QuarnCloudKitRecordFormatTests, Capabilities) {
  const auto id = UUID::random();
  auto peer = info(id, std::nullopt, "P");
  peer.remoteAccessEnabled = true;
  peer.signalingSessionID = "";
  EXPECT_FALSE(peer.capabilities().connectivity.supportsRemoteSignalingReachability);
  peer.signalingSessionID = "s";
  EXPECT_TRUE(peer.capabilities().connectivity.supportsRemoteSignalingReachability);
  peer.bootstrapMetadata =
      QuarnBootstrapMetadata::make(7, false, true, {}, 22, 4200, std::nullopt, {}, QuarnWakeOnLANInfo{});
  EXPECT_EQ(peer.capabilities().bootstrap, QuarnPeerBootstrapCapabilities::none());
  peer.bootstrapMetadata->enabled = true;
  EXPECT_EQ(peer.capabilities().bootstrap, (QuarnPeerBootstrapCapabilities{true, true, true}));
}

TEST(QuarnCloudKitRecordFormatTests, TheSnapshotReadsOnlyValuesOfTheListedTypes) {
  platform::cloudkit::Record record("QuarnPeer", platform::cloudkit::RecordID("R"));
  record.setValue("deviceID", platform::cloudkit::FieldValue(std::string("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")));
  record.setValue("name", platform::cloudkit::FieldValue(std::int64_t{3}));
  record.setValue("remoteAccessEnabled", platform::cloudkit::FieldValue(std::int64_t{-2}));
  record.setValue("lastSeen", platform::cloudkit::FieldValue(1.5));
  record.setValue("advertisementBlob", platform::cloudkit::FieldValue(std::string("{}")));
  record.setValue("createdAt", platform::cloudkit::FieldValue(pf::Date::now()));
  auto snapshot = PeerRecordSnapshot::of(record);
  EXPECT_EQ(snapshot.recordID, "R");
  EXPECT_EQ(snapshot.deviceIDString, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  EXPECT_FALSE(snapshot.name);
  EXPECT_EQ(snapshot.remoteAccessEnabled, true);
  EXPECT_FALSE(snapshot.lastSeen);
  EXPECT_FALSE(snapshot.advertisementBlob);

  auto peers = PeerRecordSnapshotParser::parsePeerRecord(snapshot);
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_EQ(peers[0].name, "Unknown Peer");
  EXPECT_EQ(peers[0].advertisement.protocolVersion(), 3);
  EXPECT_EQ(peers[0].advertisement.deviceType(), DeviceType::unknown);
  snapshot.deviceIDString = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f";
  EXPECT_EQ(PeerRecordSnapshotParser::parsePeerRecord(snapshot).size(), 1u);
  snapshot.deviceIDString = "E621E1F8C36C495A93FC0C247A3E6E5F";
  EXPECT_TRUE(PeerRecordSnapshotParser::parsePeerRecord(snapshot).empty());
  snapshot.deviceIDString.reset();
  EXPECT_TRUE(PeerRecordSnapshotParser::parsePeerRecord(snapshot).empty());
}

}  // namespace
}  // namespace quarn::cloudkit
