#include <gtest/gtest.h>

#include "Quarn/bootstrap/QuarnBootstrapIdentityVerification.hpp"
#include "platform/crypto/P256.hpp"
#include "platform/crypto/SHA256.hpp"

namespace {

using quarn::QuarnBootstrapIdentityVerification;
namespace fd = platform::foundation;
namespace crypto = platform::crypto;

TEST(QuarnBootstrapIdentityVerificationTests, KeyIdentifiers) {
  auto key = crypto::P256PrivateKey::generate();
  auto x963 = key.publicKey().x963Representation();
  EXPECT_EQ(QuarnBootstrapIdentityVerification::keyID(x963), crypto::SHA256::hexDigest(x963));
  EXPECT_EQ(QuarnBootstrapIdentityVerification::keyID({}),
            "49f6964ea7dc61489ae13fd9ec372a09eea117709b6c7f02241a37f53bde7431");
  fd::Bytes offCurve(65, 0x11);
  offCurve[0] = 0x04;
  fd::Bytes prefixed = fd::utf8Bytes("invalid-p256-x963:");
  fd::append(prefixed, offCurve);
  EXPECT_EQ(QuarnBootstrapIdentityVerification::keyID(offCurve), crypto::SHA256::hexDigest(prefixed));
}

TEST(QuarnBootstrapIdentityVerificationTests, VerifiesOnlyAValidDerSignatureUnderAnX963Key) {
  auto key = crypto::P256PrivateKey::generate();
  auto publicKey = key.publicKey().x963Representation();
  auto payload = fd::utf8Bytes("type=bootstrap-control");
  auto signature = key.signature(payload);
  EXPECT_TRUE(QuarnBootstrapIdentityVerification::verify(signature, payload, publicKey));

  // A DER SubjectPublicKeyInfo prefix for P-256 keys, to present the key in another form.
  fd::Bytes spki = *fd::parseHex("3059301306072a8648ce3d020106082a8648ce3d030107034200");
  fd::append(spki, publicKey);
  fd::Bytes flipped = signature;
  flipped.back() ^= 0x01;
  struct Row {
    const char* name;
    fd::Bytes signature;
    fd::Bytes payload;
    fd::Bytes publicKey;
  };
  const Row rows[] = {
      {"empty signature", {}, payload, publicKey},
      {"raw 64-byte r and s", fd::Bytes(64, 0x01), payload, publicKey},
      {"damaged signature", flipped, payload, publicKey},
      {"empty public key", signature, payload, {}},
      {"other payload", signature, fd::utf8Bytes("type=other"), publicKey},
      {"key as SubjectPublicKeyInfo", signature, payload, spki},
      {"another key", signature, payload, crypto::P256PrivateKey::generate().publicKey().x963Representation()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(QuarnBootstrapIdentityVerification::verify(row.signature, row.payload, row.publicKey));
  }
}

}  // namespace
