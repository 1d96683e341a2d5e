#include <gtest/gtest.h>

#include <unordered_set>

#include "Quarn/peer-id/QuarnPeerID.hpp"
#include "platform/foundation/Json.hpp"

namespace {

using namespace quarn;
using platform::foundation::Json;
using platform::foundation::JsonDecodingError;
using platform::foundation::parseJson;
using platform::foundation::UUID;

TEST(QuarnPeerIDTest, AppIDIsTrimmedAndBlankMeansTheDevice) {
  auto id = *UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  struct Row {
    const char* name;
    std::optional<std::string> appID;
    std::optional<std::string> stored;
    bool equalsBareUUID;
    const char* rawValue;
  };
  const Row rows[] = {
      {"none", std::nullopt, std::nullopt, true, "e621e1f8-c36c-495a-93fc-0c247a3e6e5f"},
      {"only spaces", std::string("   "), std::nullopt, true, "e621e1f8-c36c-495a-93fc-0c247a3e6e5f"},
      {"line breaks", std::string("\n\t"), std::nullopt, true, "e621e1f8-c36c-495a-93fc-0c247a3e6e5f"},
      {"word with spaces", std::string("  viewer \n"), std::string("viewer"), false,
       "e621e1f8-c36c-495a-93fc-0c247a3e6e5f#viewer"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    QuarnPeerID peer(id, row.appID);
    EXPECT_EQ(peer.appID, row.stored);
    EXPECT_EQ(peer == id, row.equalsBareUUID);
    EXPECT_EQ(id == peer, row.equalsBareUUID);
    EXPECT_EQ(peer.rawValue(), row.rawValue);
    EXPECT_EQ(peer.uuidString(), row.rawValue);
    EXPECT_EQ(QuarnPeerID::fromJson(peer.toJson()), peer);
  }
  EXPECT_EQ(QuarnPeerID(id, "  "), QuarnPeerID(id));
  EXPECT_NE(QuarnPeerID(id, "a"), QuarnPeerID(id, "b"));
  std::unordered_set<QuarnPeerID> set{QuarnPeerID(id), QuarnPeerID(id, " "), QuarnPeerID(id, "a")};
  EXPECT_EQ(set.size(), 2u);
}

TEST(QuarnPeerIDTest, JsonFormAndDecodingKeepsValuesAsTheyAre) {
  auto id = UUID::random();
  EXPECT_EQ(QuarnPeerID(id).toJson(), Json::object({{"deviceID", id.uuidString()}}));
  auto decoded =
      QuarnPeerID::fromJson(parseJson(R"({"deviceID":")" + id.lowercasedString() + R"(","appID":"  spaced "})"));
  EXPECT_EQ(decoded.deviceID, id);
  EXPECT_EQ(decoded.appID, "  spaced ");
  EXPECT_FALSE(QuarnPeerID::fromJson(parseJson(R"({"deviceID":")" + id.uuidString() + "\"}")).appID);
  EXPECT_THROW((void)QuarnPeerID::fromJson(parseJson(R"({"deviceID":"nope"})")), JsonDecodingError);
  EXPECT_THROW((void)QuarnPeerID::fromJson(parseJson(R"({"appID":"x"})")), JsonDecodingError);
}

}  // namespace
