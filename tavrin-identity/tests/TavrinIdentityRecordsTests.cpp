#include <gtest/gtest.h>

#include <unordered_set>

#include "platform/crypto/P256.hpp"
#include "platform/foundation/Json.hpp"
#include "tavrin-identity/TavrinAuthenticatedPeerIdentity.hpp"
#include "tavrin-identity/TavrinBootstrapAuthenticatedPeer.hpp"
#include "tavrin-identity/TavrinIdentityKeyID.hpp"
#include "tavrin-identity/TavrinLocalIdentitySnapshot.hpp"

namespace {

using namespace tavrin::identity;
using platform::foundation::Bytes;
using platform::foundation::Json;
using platform::foundation::JsonDecodingError;
using platform::foundation::UUID;

std::string upperCased(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(TavrinIdentityRecordsTest, KeyIdentifierChecks) {
  Bytes key = platform::crypto::P256PrivateKey::generate().publicKey().x963Representation();
  auto id = TavrinIdentityKeyID::keyID(key);
  auto emptyID = TavrinIdentityKeyID::keyID({});
  struct Row {
    const char* name;
    std::string keyID;
    Bytes publicKey;
    bool bootstrapMatches, localMatches, localHasKey;
  };
  const Row rows[] = {
      {"valid key and its identifier", id, key, true, true, true},
      {"empty key and the empty input's identifier", emptyID, {}, true, false, false},
      {"upper-case identifier", upperCased(id), key, false, false, true},
      {"another key's identifier", emptyID, key, false, false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TavrinBootstrapAuthenticatedPeer peer{row.keyID, row.publicKey, "127.0.0.1:1"};
    TavrinLocalIdentitySnapshot local{row.keyID, row.publicKey};
    EXPECT_EQ(peer.keyIDMatchesPublicKey(), row.bootstrapMatches);
    EXPECT_EQ(local.keyIDMatchesPublicKey(), row.localMatches);
    EXPECT_EQ(local.hasPublicKey(), row.localHasKey);
    EXPECT_EQ(TavrinBootstrapAuthenticatedPeer::fromJson(peer.toJson()), peer);
    EXPECT_EQ(TavrinLocalIdentitySnapshot::fromJson(local.toJson()), local);
  }
  for (const char* member : {"keyID", "publicKey", "endpointDescription"}) {
    Json j = TavrinBootstrapAuthenticatedPeer{id, key, "e"}.toJson();
    j.erase(member);
    EXPECT_THROW((void)TavrinBootstrapAuthenticatedPeer::fromJson(j), JsonDecodingError) << member;
  }
}

TEST(TavrinIdentityRecordsTest, AuthenticatedPeerIdentityKeyStates) {
  Bytes key = platform::crypto::P256PrivateKey::generate().publicKey().x963Representation();
  auto id = TavrinIdentityKeyID::keyID(key);
  auto device = UUID::random();
  struct Row {
    const char* name;
    std::optional<std::string> keyID;
    std::optional<Bytes> publicKey;
    bool authenticated, hasKey, consistent;
  };
  const Row rows[] = {
      {"authenticated and consistent", id, key, true, true, true},
      {"not authenticated", id, key, false, false, false},
      {"empty identifier and key", std::string(), Bytes{}, true, true, false},
      {"upper-case identifier", upperCased(id), key, true, true, false},
      {"no key", id, std::nullopt, true, false, false},
      {"no identifier", std::nullopt, key, true, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto identity = TavrinAuthenticatedPeerIdentity::make(device, std::nullopt, "Peer", TavrinDeviceType::iPad,
                                                          std::nullopt, row.keyID, row.publicKey, row.authenticated,
                                                          std::nullopt);
    EXPECT_EQ(identity.hasAuthenticatedIdentityKey(), row.hasKey);
    EXPECT_EQ(identity.hasConsistentAuthenticatedIdentityKey(), row.consistent);
    EXPECT_EQ(TavrinAuthenticatedPeerIdentity::fromJson(identity.toJson()), identity);
    EXPECT_EQ(identity.deviceID(), device);
  }
}

TEST(TavrinIdentityRecordsTest, AuthenticatedPeerIdentityCoding) {
  auto device = UUID::random();
  TavrinAuthenticatedPeerIdentity bare{TavrinPeerID{device, std::nullopt}, "Peer"};
  auto j = bare.toJson();
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"peerID", "displayName", "isIdentityAuthenticated"}));

  auto withApp = bare;
  withApp.peerID.appID = "app";
  EXPECT_NE(withApp, bare);
  EXPECT_EQ((std::unordered_set<TavrinAuthenticatedPeerIdentity>{bare, withApp, bare}.size()), 2u);

  Json missingFlag = j;
  missingFlag.erase("isIdentityAuthenticated");
  EXPECT_THROW((void)TavrinAuthenticatedPeerIdentity::fromJson(missingFlag), JsonDecodingError);
  Json badType = j;
  badType["deviceType"] = "watch";
  EXPECT_THROW((void)TavrinAuthenticatedPeerIdentity::fromJson(badType), JsonDecodingError);
  Json nulls = j;
  nulls["deviceType"] = nullptr;
  nulls["identityPublicKey"] = nullptr;
  EXPECT_EQ(TavrinAuthenticatedPeerIdentity::fromJson(nulls), bare);
}

}  // namespace
