#include <gtest/gtest.h>

#include "Quarn/bootstrap/QuarnSSHServerTrust.hpp"
#include "Quarn/bootstrap/tests/SSHTestKeys.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/foundation/Text.hpp"

namespace {

using namespace quarn;
namespace pf = platform::foundation;
using TrustKind = QuarnSSHServerTrustError::Kind;

const std::string kPrincipal = QuarnSSHServerTrustConfiguration::requiredPrincipalFor(
    *pf::UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));

class QuarnSSHServerTrust : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keys = new test_support::SSHKeyDirectory();
    for (const char* type : {"ed25519", "ecdsa", "rsa"}) keys->makeKey(std::string("ca_") + type, type);
    keys->makeKey("other_ca", "ed25519");
    keys->makeKey("host", "ed25519");
  }
  static void TearDownTestSuite() {
    delete keys;
    keys = nullptr;
  }

  static std::string caLine(const std::string& name) { return keys->read(name + ".pub"); }

  static QuarnSSHServerTrustValidator caValidator(const std::string& ca = "ca_ed25519",
                                                  std::vector<std::string> pins = {}) {
    return QuarnSSHServerTrustValidator({{caLine(ca)}, kPrincipal, std::move(pins)});
  }

  static void expectRefused(const std::function<void()>& call, TrustKind kind, const std::string& description) {
    try {
      call();
      ADD_FAILURE() << "accepted; expected: " << description;
    } catch (const QuarnSSHServerTrustError& e) {
      EXPECT_EQ(e.kind(), kind);
      EXPECT_EQ(e.description(), description);
    }
  }

  static inline test_support::SSHKeyDirectory* keys = nullptr;
};

TEST_F(QuarnSSHServerTrust, ConfigurationChecks) {
  struct Row {
    const char* name;
    QuarnSSHServerTrustConfiguration config;
    const char* error;  // null: builds
  };
  const Row rows[] = {
      {"blank CA entries and no pins", {{" ", "\n\t"}, kPrincipal, {}},
       "SSH server trust configuration is invalid: At least one host CA key or pinned host-key fingerprint is "
       "required."},
      {"pins only, empty principal", {{" "}, "", {"SHA256:x"}}, nullptr},
      {"CA with a blank principal, checked before parsing", {{"garbage"}, "   ", {}},
       "SSH server trust configuration is invalid: Required principal must not be empty when host CAs are used."},
      {"unparsable CA", {{caLine("ca_ed25519"), "ssh-ed25519 AAAA"}, kPrincipal, {}},
       "SSH server trust configuration is invalid: One or more trusted host CA public keys are invalid."},
      {"CA naming another type", {{"ssh-rsa " + pf::split(caLine("ca_ed25519"), " ")[1]}, kPrincipal, {}},
       "SSH server trust configuration is invalid: One or more trusted host CA public keys are invalid."},
      {"every CA type", {{caLine("ca_ed25519"), caLine("ca_ecdsa"), caLine("ca_rsa")}, kPrincipal, {}}, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.error) {
      expectRefused([&] { QuarnSSHServerTrustValidator v(row.config); }, TrustKind::invalidConfiguration, row.error);
    } else {
      EXPECT_NO_THROW(QuarnSSHServerTrustValidator v(row.config));
    }
  }
}

TEST_F(QuarnSSHServerTrust, NormalisesTheConfiguration) {
  QuarnSSHServerTrustValidator v({{" " + caLine("ca_ed25519"), ""}, "  " + kPrincipal + "\n", {"", " SHA256:a\n"}});
  EXPECT_EQ(v.configuration().requiredPrincipal, kPrincipal);
  EXPECT_EQ(v.configuration().trustedHostAuthorities.size(), 1u);
  EXPECT_EQ(v.configuration().trustedHostKeyFingerprints, std::vector<std::string>{"SHA256:a"});
  EXPECT_EQ(v.authorityKeys().size(), 1u);
  EXPECT_EQ(v.trustedHostKeyFingerprints(), std::set<std::string>{"SHA256:a"});
}

TEST_F(QuarnSSHServerTrust, FingerprintsMatchOpenSSH) {
  for (const char* name : {"host", "ca_ecdsa", "ca_rsa"}) {
    SCOPED_TRACE(name);
    auto fp = QuarnSSHServerTrustValidator::hostKeyFingerprint(QuarnSSHPublicKey::parse(caLine(name)));
    EXPECT_EQ(fp, keys->fingerprint(std::string(name) + ".pub"));
    EXPECT_EQ(fp.size(), 50u);
    EXPECT_NE(fp.back(), '=');
  }
}

TEST_F(QuarnSSHServerTrust, RawHostKeysNeedAPin) {
  auto hostKey = QuarnSSHPublicKey::parse(caLine("host"));
  auto fp = keys->fingerprint("host.pub");
  auto accepted = QuarnSSHServerTrustValidator({{}, "", {fp + "\n"}}).validate(hostKey);
  EXPECT_EQ(accepted, (QuarnSSHValidatedHostCertificate{"", "", fp}));

  std::string lower = fp;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (auto pins : {std::vector<std::string>{lower}, std::vector<std::string>{fp.substr(7)}}) {
    expectRefused([&] { (void)QuarnSSHServerTrustValidator({{}, "", pins}).validate(hostKey); },
                  TrustKind::missingHostCertificate, "The SSH server did not present an OpenSSH host certificate.");
  }
  expectRefused([&] { (void)caValidator().validate(hostKey); }, TrustKind::missingHostCertificate,
                "The SSH server did not present an OpenSSH host certificate.");
}

TEST_F(QuarnSSHServerTrust, HostCertificates) {
  const std::string host = "-h -I host-id -V -5m:+1h -n " + kPrincipal;
  struct Row {
    const char* name;
    const char* ca;           // signer
    std::string options;      // ssh-keygen options
    const char* refusal;      // null: accepted
  };
  const Row rows[] = {
      {"ed25519 CA", "ca_ed25519", host, nullptr},
      {"ecdsa CA", "ca_ecdsa", host, nullptr},
      {"rsa-sha2-512 CA", "ca_rsa", host + " -t rsa-sha2-512", nullptr},
      {"rsa-sha2-256 CA", "ca_rsa", host + " -t rsa-sha2-256", nullptr},
      {"expired", "ca_ed25519", "-h -I host-id -V 20200101:20200102 -n " + kPrincipal, "The certificate has expired."},
      {"not yet valid", "ca_ed25519", "-h -I host-id -V +1d:+2d -n " + kPrincipal, "The certificate is not yet valid."},
      {"wrong principal", "ca_ed25519", "-h -I host-id -V -5m:+1h -n quarn-hosts/other",
       "The certificate is not valid for the required principal."},
      {"a second principal", "ca_ed25519", "-h -I host-id -V -5m:+1h -n " + kPrincipal + ",quarn-hosts/other",
       "The certificate must contain exactly the required Quarn principal."},
      {"no principal", "ca_ed25519", "-h -I host-id -V -5m:+1h",
       "The certificate must contain exactly the required Quarn principal."},
      {"wrong CA", "other_ca", host, "The certificate was not signed by a trusted authority."},
      {"user certificate", "ca_ed25519", "-I host-id -V -5m:+1h -n " + kPrincipal,
       "The certificate is not a host certificate."},
      {"critical option", "ca_ed25519", host + " -O critical:verify-required",
       "The certificate carries the unsupported critical option verify-required."},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto line = keys->certify(row.ca, "host", "cert" + std::to_string(n++), row.options);
    auto presented = QuarnSSHPublicKey::parse(line);
    ASSERT_NE(presented.certificate(), nullptr);
    auto validator = QuarnSSHServerTrustValidator(
        {{caLine("ca_ed25519"), caLine("ca_ecdsa"), caLine("ca_rsa")}, kPrincipal, {}});
    if (!row.refusal) {
      auto accepted = validator.validate(presented);
      EXPECT_EQ(accepted, (QuarnSSHValidatedHostCertificate{"host-id", kPrincipal, keys->fingerprint("host.pub")}));
    } else {
      expectRefused([&] { (void)validator.validate(presented); }, TrustKind::invalidHostCertificate,
                    std::string("The SSH host certificate is not trusted: ") + row.refusal);
      // A pinned leaf key is accepted whatever the certificate says.
      auto pinned = caValidator("other_ca", {keys->fingerprint("host.pub")}).validate(presented);
      EXPECT_EQ(pinned.hostKeyFingerprint, keys->fingerprint("host.pub"));
      EXPECT_EQ(pinned.keyID, "host-id");
    }
  }
}

TEST_F(QuarnSSHServerTrust, CertificateWithoutCAsNeedsAPinnedLeaf) {
  auto presented = QuarnSSHPublicKey::parse(keys->certify("ca_ed25519", "host", "nocas", "-h -I id -n " + kPrincipal));
  expectRefused([&] { (void)QuarnSSHServerTrustValidator({{}, kPrincipal, {"SHA256:other"}}).validate(presented); },
                TrustKind::invalidHostCertificate,
                "The SSH host certificate is not trusted: The SSH host certificate leaf key is not pinned.");
}

TEST_F(QuarnSSHServerTrust, EveryTamperedByteIsRefused) {
  auto line = keys->certify("ca_ecdsa", "host", "tamper", "-h -I host-id -V -5m:+1h -n " + kPrincipal);
  auto blob = QuarnSSHPublicKey::parse(line).blob();
  auto validator = caValidator("ca_ecdsa");
  ASSERT_NO_THROW((void)validator.validate(QuarnSSHPublicKey::fromBlob(blob)));
  for (std::size_t i = 0; i < blob.size(); ++i) {
    auto copy = blob;
    copy[i] ^= 0x01;
    bool accepted = false;
    try {
      (void)validator.validate(QuarnSSHPublicKey::fromBlob(copy));
      accepted = true;
    } catch (const QuarnSSHKeyError&) {
    } catch (const QuarnSSHServerTrustError&) {
    }
    EXPECT_FALSE(accepted) << "byte " << i;
  }
}

TEST_F(QuarnSSHServerTrust, ConfigurationJsonAndPrincipal) {
  EXPECT_EQ(kPrincipal, "quarn-hosts/e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  auto c = QuarnSSHServerTrustConfiguration::fromJson(
      pf::parseJson(R"({"trustedHostAuthorities":["a"],"requiredPrincipal":"p"})"));
  EXPECT_EQ(c, (QuarnSSHServerTrustConfiguration{{"a"}, "p", {}}));
  EXPECT_EQ(pf::encodeJson(c.toJson()),
            R"({"trustedHostAuthorities":["a"],"requiredPrincipal":"p","trustedHostKeyFingerprints":[]})");
  EXPECT_THROW((void)QuarnSSHServerTrustConfiguration::fromJson(pf::parseJson(R"({"trustedHostAuthorities":[]})")),
               pf::JsonDecodingError);
  EXPECT_THROW((void)QuarnSSHServerTrustConfiguration::fromJson(pf::parseJson(R"({"requiredPrincipal":"p"})")),
               pf::JsonDecodingError);
}

}  // namespace
