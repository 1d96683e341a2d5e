#include "Quarn/peers/QuarnHostCatalogCodec.hpp"

#include <gtest/gtest.h>

#include "platform/foundation/Base64.hpp"
#include "platform/foundation/Json.hpp"

namespace {

using platform::foundation::Json;
using platform::foundation::UUID;
using quarn::DeviceType;
using quarn::QuarnHostCatalog;
using quarn::QuarnHostCatalogCodec;
using quarn::QuarnHostCatalogEntry;
using quarn::QuarnMetadata;
using quarn::QuarnPeerAdvertisement;
using quarn::QuarnPeerID;

const UUID kDevice = *UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
const UUID kFallback = *UUID::parse("11111111-2222-3333-4444-555555555555");

QuarnPeerAdvertisement advertisementWith(std::optional<UUID> deviceID, QuarnMetadata metadata) {
  return QuarnPeerAdvertisement(2, deviceID, "kid", DeviceType::mac, std::nullopt, std::nullopt, std::nullopt,
                                "host", {}, std::move(metadata));
}

std::string encoded(const Json& json) {
  return platform::foundation::base64Encode(platform::foundation::encodeJsonBytes(json));
}

TEST(QuarnHostCatalogEntryTest, NormalisingInitialiser) {
  auto entry = QuarnHostCatalogEntry::make("  app.two\n", " ", {{" k ", " v "}, {"x", " "}}, {" b", "a", "", "b"});
  EXPECT_EQ(entry.appID, "app.two");
  EXPECT_EQ(entry.displayName, "app.two");
  EXPECT_EQ(entry.metadata, (QuarnMetadata{{"k", "v"}}));
  EXPECT_EQ(entry.supportedFeatures, (std::vector<std::string>{"a", "b"}));
  auto blank = QuarnHostCatalogEntry::make(" ", "\t", {}, {});
  EXPECT_EQ(blank.appID, "unknown.app");
  EXPECT_EQ(blank.displayName, "unknown.app");
}

TEST(QuarnHostCatalogTest, LastEntryPerAppWinsAndOrderIsByNameThenApp) {
  QuarnHostCatalog catalog({QuarnHostCatalogEntry::make("a", "Zed", {}, {}),
                            QuarnHostCatalogEntry::make("b", "Alpha", {}, {}),
                            QuarnHostCatalogEntry::make("a", "Mid", {}, {}),
                            QuarnHostCatalogEntry::make("d", "Same", {}, {}),
                            QuarnHostCatalogEntry::make("c", "Same", {}, {})});
  std::vector<std::string> order;
  for (const auto& entry : catalog.entries) order.push_back(entry.appID + ":" + entry.displayName);
  EXPECT_EQ(order, (std::vector<std::string>{"b:Alpha", "a:Mid", "c:Same", "d:Same"}));
  EXPECT_EQ(QuarnHostCatalog::fromJson(catalog.toJson()), catalog);
}

TEST(QuarnHostCatalogCodecTest, AddingAndReadingTheCatalog) {
  QuarnHostCatalog catalog({QuarnHostCatalogEntry::make("app.one", "One", {{"m", "1"}}, {"f"})});
  auto metadata = QuarnHostCatalogCodec::addingCatalog(catalog, {{"keep", "me"}});
  auto ad = advertisementWith(kDevice, metadata);
  EXPECT_EQ(QuarnHostCatalogCodec::catalog(ad), catalog);

  for (const auto& none : {std::optional<QuarnHostCatalog>(), std::optional<QuarnHostCatalog>(QuarnHostCatalog())}) {
    auto removed = QuarnHostCatalogCodec::addingCatalog(none, metadata);
    EXPECT_EQ(removed, (QuarnMetadata{{"keep", "me"}}));
  }

  struct Row {
    const char* name;
    std::string value;
  };
  auto good = metadata.at(QuarnHostCatalogCodec::metadataKey);
  const Row unreadable[] = {
      {"line break inside", good.substr(0, 8) + "\n" + good.substr(8)},
      {"not Base64", "***"},
      {"Base64 of non-JSON", platform::foundation::base64Encode(platform::foundation::utf8Bytes("nope"))},
      {"entry missing a key", encoded(Json::parse(R"({"entries":[{"appID":"a","displayName":"A","metadata":{}}]})"))},
      {"entries not an array", encoded(Json::parse(R"({"entries":{}})"))},
  };
  for (const auto& row : unreadable) {
    SCOPED_TRACE(row.name);
    auto bad = advertisementWith(kDevice, {{QuarnHostCatalogCodec::metadataKey, row.value}});
    EXPECT_FALSE(QuarnHostCatalogCodec::catalog(bad).has_value());
    auto projections = QuarnHostCatalogCodec::projections("Studio", bad, std::nullopt);
    ASSERT_EQ(projections.size(), 1u);
    EXPECT_EQ(projections[0].peerID, QuarnPeerID(kDevice));
    EXPECT_EQ(projections[0].displayName, "Studio");
    EXPECT_FALSE(projections[0].advertisement.metadata().contains(QuarnHostCatalogCodec::metadataKey));
  }
}

TEST(QuarnHostCatalogCodecTest, AppIdentifierKeys) {
  auto metadata = QuarnHostCatalogCodec::addingTargetAppID("  app.one  ", {});
  EXPECT_EQ(metadata, (QuarnMetadata{{QuarnHostCatalogCodec::targetAppIDKey, "app.one"}}));
  EXPECT_TRUE(QuarnHostCatalogCodec::addingTargetAppID(" ", metadata).empty());
  EXPECT_TRUE(QuarnHostCatalogCodec::addingTargetAppID(std::nullopt, metadata).empty());
  auto source = QuarnHostCatalogCodec::addingSourceAppID("src", metadata);
  EXPECT_EQ(QuarnHostCatalogCodec::sourceAppID(advertisementWith(kDevice, source)), "src");
  EXPECT_EQ(QuarnHostCatalogCodec::targetAppID(advertisementWith(kDevice, source)), "app.one");
  auto blank = advertisementWith(kDevice, {{QuarnHostCatalogCodec::targetAppIDKey, " \t"}});
  EXPECT_EQ(QuarnHostCatalogCodec::targetAppID(blank), std::nullopt);
}

TEST(QuarnHostCatalogCodecTest, ProjectionsExpandOnePerEntry) {
  QuarnHostCatalog catalog({QuarnHostCatalogEntry::make("app.b", "Bee", {{"shared", "b"}}, {"fb"}),
                            QuarnHostCatalogEntry::make("app.a", "Ay", {{"shared", "a"}, {"own", "1"}}, {"fa"})});
  auto metadata = QuarnHostCatalogCodec::addingCatalog(catalog, {{"shared", "device"}, {"other", "x"}});
  auto ad = advertisementWith(kDevice, metadata);

  auto projections = QuarnHostCatalogCodec::projections("Studio", ad, kFallback);
  ASSERT_EQ(projections.size(), 2u);
  EXPECT_EQ(projections[0].peerID, QuarnPeerID(kDevice, "app.a"));
  EXPECT_EQ(projections[0].displayName, "Ay");
  EXPECT_EQ(projections[0].supportedFeatures, std::vector<std::string>{"fa"});
  EXPECT_EQ(projections[0].advertisement.metadata(),
            (QuarnMetadata{{"other", "x"}, {"own", "1"}, {"shared", "a"}}));
  EXPECT_EQ(projections[1].peerID, QuarnPeerID(kDevice, "app.b"));
  EXPECT_EQ(projections[1].advertisement.metadata(), (QuarnMetadata{{"other", "x"}, {"shared", "b"}}));
  EXPECT_EQ(projections[1].advertisement.hostName(), "host");

  // Without a device identifier the fallback is used; without both, nothing.
  EXPECT_EQ(QuarnHostCatalogCodec::projections("S", advertisementWith(std::nullopt, metadata), kFallback)[0].peerID,
            QuarnPeerID(kFallback, "app.a"));
  EXPECT_TRUE(QuarnHostCatalogCodec::projections("S", advertisementWith(std::nullopt, metadata), std::nullopt).empty());

  // An empty catalog gives the device itself, without the catalog key.
  auto empty = advertisementWith(kDevice, {{QuarnHostCatalogCodec::metadataKey, encoded(Json::parse(R"({"entries":[]})"))}});
  auto single = QuarnHostCatalogCodec::projections("Studio", empty, std::nullopt);
  ASSERT_EQ(single.size(), 1u);
  EXPECT_TRUE(single[0].advertisement.metadata().empty());
  EXPECT_TRUE(single[0].supportedFeatures.empty());
}

TEST(QuarnHostCatalogCodecTest, DecodedEntriesAreTakenAsTheyAre) {
  auto json = Json::parse(R"({"entries":[
      {"appID":"  ","displayName":"","metadata":{},"supportedFeatures":[]},
      {"appID":"dup","displayName":"One","metadata":{},"supportedFeatures":["z","a"]},
      {"appID":"dup","displayName":"Two","metadata":{},"supportedFeatures":[]}],"future":1})");
  auto ad = advertisementWith(kDevice, {{QuarnHostCatalogCodec::metadataKey, encoded(json)}});
  auto projections = QuarnHostCatalogCodec::projections("Studio", ad, std::nullopt);
  ASSERT_EQ(projections.size(), 3u);
  EXPECT_EQ(projections[0].peerID, QuarnPeerID(kDevice));
  EXPECT_EQ(projections[0].displayName, "");
  EXPECT_EQ(projections[1].peerID, projections[2].peerID);
  EXPECT_EQ(projections[1].supportedFeatures, (std::vector<std::string>{"z", "a"}));
}

TEST(QuarnHostCatalogCodecTest, StrippingRebuildsTheWireValue) {
  auto ad = QuarnPeerAdvertisement::fromTXTRecord({{"dt", "tv"}, {QuarnHostCatalogCodec::metadataKey, "x"}, {"k", "v"}});
  auto stripped = QuarnHostCatalogCodec::strippingCatalog(ad);
  EXPECT_EQ(stripped.deviceTypeWireValue()->rawValue, "unknown");
  EXPECT_EQ(stripped.metadata(), (QuarnMetadata{{"k", "v"}}));
}

}  // namespace
