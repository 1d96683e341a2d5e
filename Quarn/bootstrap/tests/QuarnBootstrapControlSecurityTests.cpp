#include <gtest/gtest.h>

#include "Quarn/bootstrap/QuarnBootstrapControlSecurity.hpp"
#include "Quarn/foundation/QuarnError.hpp"
#include "platform/crypto/CryptoError.hpp"
#include "platform/crypto/SHA256.hpp"
#include "platform/foundation/Json.hpp"

using namespace quarn;
namespace pf = platform::foundation;
using platform::crypto::CryptoError;
using S = QuarnBootstrapControlSecurity;

namespace {

const pf::UUID kID = *pf::UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

template <typename F>
std::string protocolErrorOf(F&& f) {
  try {
    f();
  } catch (const QuarnError& e) {
    return e.description();
  }
  return "<no error>";
}

template <typename F>
std::optional<CryptoError::Kind> cryptoErrorOf(F&& f) {
  try {
    f();
  } catch (const CryptoError& e) {
    return e.kind();
  }
  return std::nullopt;
}

}  // namespace

TEST(QuarnBootstrapControlSecurityTest, LabelIsTwentyTwoLowerCaseLettersAndHyphens) {
  EXPECT_EQ(S::protocolLabel.size(), 22u);
  for (char c : S::protocolLabel) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '-');
}

TEST(QuarnBootstrapControlSecurityTest, CredentialsRoundTripWithTrimmedSecretAndFreshNonces) {
  QuarnBootstrapCredentials creds{std::nullopt, "  pass word  "};
  auto a = S::encryptCredentials(creds, " secret\n", kID, 1700000000000, "nonce");
  auto b = S::encryptCredentials(creds, "secret", kID, 1700000000000, "nonce");
  EXPECT_NE(a.combined, b.combined);
  EXPECT_EQ(a.combined.size(), 28 + pf::encodeJson(creds.toJson()).size());
  EXPECT_EQ(S::decryptCredentials(a, "secret", kID, 1700000000000, "nonce"), creds);
  EXPECT_EQ(S::decryptCredentials(b, "\tsecret ", kID, 1700000000000, "nonce"), creds);
  // The user identifier stays absent when it was absent, present when present.
  QuarnBootstrapCredentials withUser{"alice", "pw"};
  EXPECT_EQ(S::decryptCredentials(S::encryptCredentials(withUser, "s", kID, 1, "n"), "s", kID, 1, "n"), withUser);
}

TEST(QuarnBootstrapControlSecurityTest, OpeningWithAnyOtherRequestValueFailsAuthentication) {
  QuarnBootstrapControlCommandPayload cmd{"com.example.cmd", pf::Bytes{1, 2, 3}};
  auto sealed = S::encryptCommand(cmd, "secret", kID, 1000, "n1");
  EXPECT_EQ(S::decryptCommand(sealed, "secret", *pf::UUID::parse(kID.lowercasedString()), 1000, "n1"), cmd);
  struct Row { const char* name; std::string secret; pf::UUID id; std::int64_t ts; std::string nonce; } rows[] = {
      {"secret", "secreT", kID, 1000, "n1"},
      {"request id", "secret", pf::UUID::random(), 1000, "n1"},
      {"timestamp one ms off", "secret", kID, 1001, "n1"},
      {"nonce", "secret", kID, 1000, "n2"},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(cryptoErrorOf([&] { (void)S::decryptCommand(sealed, r.secret, r.id, r.ts, r.nonce); }),
              CryptoError::Kind::authenticationFailure);
  }
  for (std::size_t i = 0; i < sealed.combined.size(); ++i) {
    auto tampered = sealed;
    tampered.combined[i] ^= 0x01;
    EXPECT_EQ(cryptoErrorOf([&] { (void)S::decryptCommand(tampered, "secret", kID, 1000, "n1"); }),
              CryptoError::Kind::authenticationFailure)
        << "byte " << i;
  }
}

TEST(QuarnBootstrapControlSecurityTest, SecretAndNonceLimits) {
  QuarnBootstrapCredentials creds{std::nullopt, "pw"};
  EXPECT_EQ(protocolErrorOf([&] { (void)S::encryptCredentials(creds, " \n ", kID, 1, "n"); }),
            "Protocol error: Bootstrap control secret is empty");
  EXPECT_EQ(protocolErrorOf([&] { (void)S::decryptCredentials({pf::Bytes(27)}, "", kID, 1, "n"); }),
            "Protocol error: Bootstrap control secret is empty");
  EXPECT_NO_THROW((void)S::encryptCredentials(creds, "s", kID, 1, std::string(128, 'a')));
  EXPECT_EQ(protocolErrorOf([&] { (void)S::encryptCredentials(creds, "s", kID, 1, std::string(129, 'a')); }),
            "Protocol error: Bootstrap control nonce is too long");
  std::string threeByte;
  for (int i = 0; i < 43; ++i) threeByte += "\xE2\x82\xAC";  // 43 euro signs, 129 bytes
  EXPECT_EQ(protocolErrorOf([&] { (void)S::decryptCredentials({pf::Bytes(40)}, "s", kID, 1, threeByte); }),
            "Protocol error: Bootstrap control nonce is too long");
  EXPECT_EQ(cryptoErrorOf([&] { (void)S::decryptCredentials({pf::Bytes(27)}, "s", kID, 1, "n"); }),
            CryptoError::Kind::incorrectParameterSize);
}

TEST(QuarnBootstrapControlSecurityTest, DigestsAndSignedText) {
  EXPECT_EQ(S::payloadSHA256Hex(std::nullopt), platform::crypto::SHA256::hexDigest(pf::utf8Bytes("-")));
  EXPECT_EQ(S::payloadSHA256Hex(pf::Bytes{}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(S::commandPayloadSHA256Hex(QuarnBootstrapControlCommandPayload{"x", std::nullopt}),
            platform::crypto::SHA256::hexDigest(pf::utf8Bytes("command|x|-")));
  EXPECT_EQ(S::commandPayloadSHA256Hex(QuarnBootstrapControlCommandPayload{"x", pf::Bytes{1, 2}}),
            platform::crypto::SHA256::hexDigest(pf::utf8Bytes("command|x|AQI=")));
  auto text = S::canonicalPayload(kID, QuarnBootstrapControlOperation::performCommand, "dd", "kk", -12, "nn");
  EXPECT_EQ(pf::bytesToString(text),
            "encryptedPayloadSHA256=dd\nkeyID=kk\nnonce=nn\noperation=performCommand\n"
            "requestID=e621e1f8-c36c-495a-93fc-0c247a3e6e5f\ntimestampMs=-12\ntype=bootstrap-control");
}

TEST(QuarnBootstrapControlSecurityTest, PayloadKeysAndASealedPayloadMatchAnIndependentImplementation) {
  // Printed by tests/python/payload_key_vectors.py (hashlib and the cryptography package).
  struct Row {
    const char* name;
    const char* secret;
    const char* requestID;
    std::int64_t timestampMs;
    const char* nonce;
    const char* key;
  };
  const Row rows[] = {
      {"plain", "c2VjcmV0LXNoYXJlZC1ieS1ob3N0", "6F9619FF-8B86-D011-B42D-00CF4FC964FF", 1700000000123, "n0nce-A",
       "b606a4d5153d650741dd6e8b22d452e9362d0bc1c901453689a0afbc3daa3e28"},
      {"trimmed secret, empty nonce", "  \tspaced secret\n", "00000000-0000-4000-8000-000000000001", 0, "",
       "584191af5ff22cf5c3fbcdc13510d03617c0c2dc53b87042a82a2563a23a924a"},
      {"non-ASCII nonce", "s", "ffffffff-ffff-4fff-bfff-ffffffffffff", 9007199254740993, "n\u00e9-\u2603",
       "28d3c7349284d3a9f432cb2350ff5b18eafbac46f7a02a0391be6c5f61734bfc"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto id = pf::UUID::parse(row.requestID);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(S::deriveKey(row.secret, *id, row.timestampMs, row.nonce), *pf::parseHex(row.key));
  }
  // Sealed by the script with the first key and the AES-GCM nonce 00 01 ... 0b.
  QuarnBootstrapEncryptedCredentialsPayload sealed{*pf::parseHex(
      "000102030405060708090a0b778ebef75c13b2e12ba531bbee33c2c922eb752e9ab95673b9947824da06d2570d866d014f530092bce1f1"
      "7eb5cc452fe3f2dbcb91b60cbcc430dbcba0cb")};
  const auto& first = rows[0];
  EXPECT_EQ(S::decryptCredentials(sealed, first.secret, *pf::UUID::parse(first.requestID), first.timestampMs, first.nonce),
            (QuarnBootstrapCredentials{"ada", "pa55 w\u00f6rd"}));
}
