// How an SSH client decides that it talks to the right host before it types
// a password into it. A host proves itself with an OpenSSH host certificate
// that a trusted host CA signed for exactly the required principal, or with
// a host key (plain or certified) whose SHA-256 fingerprint is pinned.
//
//   QuarnSSHServerTrustConfiguration config{{caLine},
//       QuarnSSHServerTrustConfiguration::requiredPrincipalFor(deviceID), {}};
//   QuarnSSHServerTrustValidator validator(config);          // throws on a bad config
//   auto accepted = validator.validate(presentedHostKey);    // throws QuarnSSHServerTrustError
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Quarn/bootstrap/QuarnSSHPublicKey.hpp"
#include "platform/foundation/Date.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/JsonFwd.hpp"
#include "platform/foundation/Uuid.hpp"

namespace quarn {

/// The prefix of every host principal; whoever issues host certificates writes it too.
inline constexpr std::string_view kQuarnSSHHostPrincipalPrefix = "quarn-hosts/";

class QuarnSSHServerTrustError : public platform::foundation::Error {
 public:
  enum class Kind {
    invalidConfiguration = 0,    // "SSH server trust configuration is invalid: " + message
    invalidHostCertificate = 1,  // "The SSH host certificate is not trusted: " + message
    missingHostCertificate = 2,  // "The SSH server did not present an OpenSSH host certificate."
  };

  [[nodiscard]] static QuarnSSHServerTrustError invalidConfiguration(std::string message);
  [[nodiscard]] static QuarnSSHServerTrustError invalidHostCertificate(std::string message);
  [[nodiscard]] static QuarnSSHServerTrustError missingHostCertificate();

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  /// The case's message; empty for missingHostCertificate.
  [[nodiscard]] const std::string& message() const noexcept { return message_; }

  friend bool operator==(const QuarnSSHServerTrustError& a, const QuarnSSHServerTrustError& b) {
    return a.kind_ == b.kind_ && a.message_ == b.message_;
  }

 private:
  QuarnSSHServerTrustError(Kind kind, std::string description, std::string message);
  Kind kind_;
  std::string message_;
};

struct QuarnSSHServerTrustConfiguration {
  /// Trusted host CA keys as OpenSSH public-key lines.
  std::vector<std::string> trustedHostAuthorities;
  /// The one principal a host certificate must name.
  std::string requiredPrincipal;
  /// Pinned host-key fingerprints, "SHA256:" + unpadded Base64.
  std::vector<std::string> trustedHostKeyFingerprints;

  /// The prefix followed by the device UUID in lower case.
  [[nodiscard]] static std::string requiredPrincipalFor(const platform::foundation::UUID& deviceID);

  /// All three keys, always.
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// "trustedHostAuthorities" and "requiredPrincipal" required; missing fingerprints read as empty.
  [[nodiscard]] static QuarnSSHServerTrustConfiguration fromJson(const platform::foundation::Json& value);

  friend bool operator==(const QuarnSSHServerTrustConfiguration&, const QuarnSSHServerTrustConfiguration&) = default;
};

struct QuarnSSHValidatedHostCertificate {
  /// The certificate's key identifier; empty for a plain host key.
  std::string keyID;
  /// Always the configuration's required principal.
  std::string principal;
  /// The fingerprint of the host key (the certificate's own key for a certificate).
  std::string hostKeyFingerprint;

  friend bool operator==(const QuarnSSHValidatedHostCertificate&, const QuarnSSHValidatedHostCertificate&) = default;
};

/// An immutable value: validate() may run on any thread, concurrently with itself.
class QuarnSSHServerTrustValidator {
 public:
  /// Trims and checks the configuration; throws QuarnSSHServerTrustError(invalidConfiguration).
  explicit QuarnSSHServerTrustValidator(const QuarnSSHServerTrustConfiguration& configuration);

  /// Checks one presented host key at the current time; throws QuarnSSHServerTrustError.
  [[nodiscard]] QuarnSSHValidatedHostCertificate validate(const QuarnSSHPublicKey& hostKey) const;
  /// The same at a given time (the certificate's validity window is read against it).
  [[nodiscard]] QuarnSSHValidatedHostCertificate validate(const QuarnSSHPublicKey& hostKey,
                                                          platform::foundation::Date now) const;

  /// "SHA256:" + unpadded Base64 of SHA-256 of the key blob, 50 characters;
  /// throws invalidHostCertificate("Failed to derive the SSH host-key fingerprint.").
  [[nodiscard]] static std::string hostKeyFingerprint(const QuarnSSHPublicKey& key);

  /// The configuration after trimming and dropping blank entries.
  [[nodiscard]] const QuarnSSHServerTrustConfiguration& configuration() const noexcept { return configuration_; }
  [[nodiscard]] const std::vector<QuarnSSHPublicKey>& authorityKeys() const noexcept { return authorityKeys_; }
  [[nodiscard]] const std::set<std::string>& trustedHostKeyFingerprints() const noexcept { return fingerprints_; }

 private:
  QuarnSSHServerTrustConfiguration configuration_;
  std::vector<QuarnSSHPublicKey> authorityKeys_;
  std::set<std::string> fingerprints_;
};

}  // namespace quarn
