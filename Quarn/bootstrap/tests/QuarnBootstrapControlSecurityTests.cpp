#include <gtest/gtest.h>

#include "Quarn/bootstrap/QuarnBootstrapControlSecurity.hpp"
#include "Quarn/foundation/QuarnError.hpp"
#include "platform/crypto/CryptoError.hpp"
#include "platform/crypto/SHA256.hpp"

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
