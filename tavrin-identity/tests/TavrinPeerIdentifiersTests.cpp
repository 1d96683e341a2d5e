#include <gtest/gtest.h>

#include <unordered_set>

#include "platform/foundation/Json.hpp"
#include "tavrin-identity/TavrinAuthorizationState.hpp"
#include "tavrin-identity/TavrinConnectedHostIdentity.hpp"
#include "tavrin-identity/TavrinPeerID.hpp"

namespace {

using namespace tavrin::identity;
using platform::foundation::Json;
using platform::foundation::JsonDecodingError;
using platform::foundation::parseJson;
using platform::foundation::UUID;

TEST(TavrinPeerIDTest, EqualityHashingAndCoding) {
  auto id = UUID::random();
  TavrinPeerID device{id, std::nullopt}, emptyApp{id, ""}, app{id, "viewer"};
  EXPECT_NE(device, emptyApp);
  EXPECT_NE(device, app);
  EXPECT_EQ(app, (TavrinPeerID{id, "viewer"}));
  std::unordered_set<TavrinPeerID> set{device, emptyApp, app, TavrinPeerID{id, "viewer"}};
  EXPECT_EQ(set.size(), 3u);

  EXPECT_EQ(device.toJson(), Json::object({{"deviceID", id.uuidString()}}));
  for (const auto& peer : {device, emptyApp, app}) EXPECT_EQ(TavrinPeerID::fromJson(peer.toJson()), peer);
  auto lower = TavrinPeerID::fromJson(parseJson(R"({"deviceID":")" + id.lowercasedString() + R"(","appID":null})"));
  EXPECT_EQ(lower, device);
  EXPECT_THROW((void)TavrinPeerID::fromJson(parseJson(R"({"appID":"x"})")), JsonDecodingError);
}

TEST(TavrinConnectedHostIdentityTest, AliasesAndEquality) {
  auto a = UUID::random(), b = UUID::random(), c = UUID::random();
  struct Row {
    const char* name;
    TavrinConnectedHostIdentity host;
    std::size_t aliases;
  };
  const Row rows[] = {
      {"only accepted", {a, "k", std::nullopt, std::nullopt}, 1},
      {"all the same", {a, "k", a, a}, 1},
      {"all different", {a, "k", b, c}, 3},
      {"advertised only", {a, "k", std::nullopt, b}, 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto aliases = row.host.uuidAliases();
    EXPECT_EQ(aliases.size(), row.aliases);
    EXPECT_TRUE(aliases.contains(a));
  }
  EXPECT_NE((TavrinConnectedHostIdentity{a, "k", std::nullopt, std::nullopt}),
            (TavrinConnectedHostIdentity{a, "k", std::nullopt, b}));
}

TEST(TavrinAuthorizationStateTest, RawValuesAreExact) {
  for (auto [state, text] : {std::pair{TavrinAuthorizationState::idle, "idle"},
                             {TavrinAuthorizationState::verifyingTrust, "verifyingTrust"},
                             {TavrinAuthorizationState::awaitingManualApproval, "awaitingManualApproval"},
                             {TavrinAuthorizationState::approved, "approved"}}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(rawValue(state), text);
    EXPECT_EQ(tavrinAuthorizationStateFromJson(toJson(state)), state);
  }
  EXPECT_FALSE(tavrinAuthorizationStateFromRawValue("AwaitingManualApproval"));
  EXPECT_THROW((void)tavrinAuthorizationStateFromJson(Json("AwaitingManualApproval")), JsonDecodingError);
}

}  // namespace
