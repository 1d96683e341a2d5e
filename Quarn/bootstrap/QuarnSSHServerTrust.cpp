#include "Quarn/bootstrap/QuarnSSHServerTrust.hpp"

#include "Quarn/foundation/QuarnLogger.hpp"
#include "platform/crypto/SHA256.hpp"
#include "platform/foundation/Base64.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/foundation/Text.hpp"

namespace quarn {

namespace pf = platform::foundation;

QuarnSSHServerTrustError::QuarnSSHServerTrustError(Kind kind, std::string description, std::string message)
    : Error(std::move(description), "Quarn.QuarnSSHServerTrustError", static_cast<std::int64_t>(kind),
            "Quarn.QuarnSSHServerTrustError"),
      kind_(kind),
      message_(std::move(message)) {}

QuarnSSHServerTrustError QuarnSSHServerTrustError::invalidConfiguration(std::string message) {
  return {Kind::invalidConfiguration, "SSH server trust configuration is invalid: " + message, message};
}

QuarnSSHServerTrustError QuarnSSHServerTrustError::invalidHostCertificate(std::string message) {
  return {Kind::invalidHostCertificate, "The SSH host certificate is not trusted: " + message, message};
}

QuarnSSHServerTrustError QuarnSSHServerTrustError::missingHostCertificate() {
  return {Kind::missingHostCertificate, "The SSH server did not present an OpenSSH host certificate.", ""};
}

std::string QuarnSSHServerTrustConfiguration::requiredPrincipalFor(const pf::UUID& deviceID) {
  return std::string(kQuarnSSHHostPrincipalPrefix) + deviceID.lowercasedString();
}

pf::Json QuarnSSHServerTrustConfiguration::toJson() const {
  pf::Json j = pf::Json::object();
  j["trustedHostAuthorities"] = trustedHostAuthorities;
  j["requiredPrincipal"] = requiredPrincipal;
  j["trustedHostKeyFingerprints"] = trustedHostKeyFingerprints;
  return j;
}

namespace {

std::vector<std::string> stringList(const pf::Json& list, std::string_view key) {
  if (!list.is_array()) throw pf::JsonDecodingError("Expected an array for \"" + std::string(key) + "\".");
  std::vector<std::string> out;
  for (const auto& item : list) out.push_back(pf::asString(item, key));
  return out;
}

std::vector<std::string> trimmedNonEmpty(const std::vector<std::string>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) {
    auto trimmed = pf::trimmingWhitespaceAndNewlines(entry);
    if (!trimmed.empty()) out.push_back(std::move(trimmed));
  }
  return out;
}

}  // namespace

QuarnSSHServerTrustConfiguration QuarnSSHServerTrustConfiguration::fromJson(const pf::Json& value) {
  QuarnSSHServerTrustConfiguration c;
  c.trustedHostAuthorities = stringList(pf::requireMember(value, "trustedHostAuthorities"), "trustedHostAuthorities");
  c.requiredPrincipal = pf::requireString(value, "requiredPrincipal");
  if (const auto* list = pf::optionalMember(value, "trustedHostKeyFingerprints"))
    c.trustedHostKeyFingerprints = stringList(*list, "trustedHostKeyFingerprints");
  return c;
}

QuarnSSHServerTrustValidator::QuarnSSHServerTrustValidator(const QuarnSSHServerTrustConfiguration& configuration) {
  configuration_.requiredPrincipal = pf::trimmingWhitespaceAndNewlines(configuration.requiredPrincipal);
  configuration_.trustedHostAuthorities = trimmedNonEmpty(configuration.trustedHostAuthorities);
  configuration_.trustedHostKeyFingerprints = trimmedNonEmpty(configuration.trustedHostKeyFingerprints);
  if (!configuration_.trustedHostAuthorities.empty()) {
    if (configuration_.requiredPrincipal.empty())
      throw QuarnSSHServerTrustError::invalidConfiguration(
          "Required principal must not be empty when host CAs are used.");
    try {
      for (const auto& line : configuration_.trustedHostAuthorities)
        authorityKeys_.push_back(QuarnSSHPublicKey::parse(line));
    } catch (const QuarnSSHKeyError&) {
      throw QuarnSSHServerTrustError::invalidConfiguration("One or more trusted host CA public keys are invalid.");
    }
  }
  if (configuration_.trustedHostAuthorities.empty() && configuration_.trustedHostKeyFingerprints.empty())
    throw QuarnSSHServerTrustError::invalidConfiguration(
        "At least one host CA key or pinned host-key fingerprint is required.");
  fingerprints_.insert(configuration_.trustedHostKeyFingerprints.begin(),
                       configuration_.trustedHostKeyFingerprints.end());
}

std::string QuarnSSHServerTrustValidator::hostKeyFingerprint(const QuarnSSHPublicKey& key) {
  auto fail = [] {
    return QuarnSSHServerTrustError::invalidHostCertificate("Failed to derive the SSH host-key fingerprint.");
  };
  std::vector<std::string> pieces;
  for (auto& piece : pf::split(key.openSSHLine(), " "))
    if (!piece.empty()) pieces.push_back(std::move(piece));
  if (pieces.size() < 2) throw fail();
  auto blob = pf::base64Decode(pieces[1]);
  if (!blob) throw fail();
  auto encoded = pf::base64Encode(platform::crypto::SHA256::hash(*blob));
  std::size_t begin = encoded.find_first_not_of('=');
  std::size_t end = encoded.find_last_not_of('=');
  encoded = begin == std::string::npos ? std::string() : encoded.substr(begin, end - begin + 1);
  return "SHA256:" + encoded;
}

QuarnSSHValidatedHostCertificate QuarnSSHServerTrustValidator::validate(const QuarnSSHPublicKey& hostKey) const {
  return validate(hostKey, pf::Date::now());
}

QuarnSSHValidatedHostCertificate QuarnSSHServerTrustValidator::validate(const QuarnSSHPublicKey& hostKey,
                                                                        pf::Date now) const {
  const auto& principal = configuration_.requiredPrincipal;
  if (const auto* certificate = hostKey.certificate()) {
    auto fingerprint = hostKeyFingerprint(certificate->leafKey);
    if (fingerprints_.contains(fingerprint)) {
      QuarnLogger::ssh("Validated SSH host certificate using pinned leaf key " + fingerprint);
      return {certificate->keyID, principal, fingerprint};
    }
    if (authorityKeys_.empty())
      throw QuarnSSHServerTrustError::invalidHostCertificate("The SSH host certificate leaf key is not pinned.");
    try {
      certificate->validate(principal, QuarnSSHCertificateType::host, authorityKeys_, {}, now);
    } catch (const QuarnSSHKeyError& e) {
      throw QuarnSSHServerTrustError::invalidHostCertificate(e.description());
    }
    if (certificate->validPrincipals.size() != 1 || certificate->validPrincipals.front() != principal)
      throw QuarnSSHServerTrustError::invalidHostCertificate(
          "The certificate must contain exactly the required Quarn principal.");
    QuarnLogger::ssh("Validated SSH host certificate for " + principal + " using leaf key " + fingerprint);
    return {certificate->keyID, principal, fingerprint};
  }
  auto fingerprint = hostKeyFingerprint(hostKey);
  if (fingerprints_.contains(fingerprint)) {
    QuarnLogger::ssh("Validated raw SSH host key using pinned fingerprint " + fingerprint);
    return {"", principal, fingerprint};
  }
  throw QuarnSSHServerTrustError::missingHostCertificate();
}

}  // namespace quarn
