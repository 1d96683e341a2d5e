// SSH public keys and OpenSSH certificates as the SSH client side sees them:
// parsed from an OpenSSH public-key line ("ssh-ed25519 AAAA... comment") or
// from the key blob a server presents, written back as a line, and, for a
// certified key, the certificate's fields with its authority check.
//
// Supported: ssh-ed25519, ecdsa-sha2-nistp256/384/521 and ssh-rsa keys, and
// their "-cert-v01@openssh.com" certificates. Certificate signatures are
// checked with OpenSSL: ssh-ed25519, ecdsa-sha2-*, rsa-sha2-256 and
// rsa-sha2-512 (the SHA-1 "ssh-rsa" signature is refused).
//
//   auto ca = QuarnSSHPublicKey::parse(caLine);
//   auto presented = QuarnSSHPublicKey::fromBlob(blob);
//   if (auto* cert = presented.certificate())
//     cert->validate("quarn-hosts/…", QuarnSSHCertificateType::host, {ca}, {}, Date::now());
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/Date.hpp"
#include "platform/foundation/Error.hpp"

namespace quarn {

/// A key or certificate the SSH client cannot read, or a certificate it refuses.
class QuarnSSHKeyError : public platform::foundation::Error {
 public:
  enum class Kind {
    invalidKey = 0,          // the line or blob does not hold a supported key
    certificateRefused = 1,  // a certificate failed its authority check
  };
  QuarnSSHKeyError(Kind kind, std::string message);
  [[nodiscard]] Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

enum class QuarnSSHCertificateType : std::uint32_t { user = 1, host = 2 };

struct QuarnSSHCertificate;

class QuarnSSHPublicKey {
 public:
  /// An empty key that matches no other; only parse() and fromBlob() make real ones.
  QuarnSSHPublicKey() = default;

  /// Reads "algorithm base64-blob [comment]"; throws QuarnSSHKeyError(invalidKey).
  [[nodiscard]] static QuarnSSHPublicKey parse(std::string_view openSSHLine);
  /// Reads a key blob in SSH wire form; throws QuarnSSHKeyError(invalidKey).
  [[nodiscard]] static QuarnSSHPublicKey fromBlob(platform::foundation::ByteView blob);

  /// "ssh-ed25519", "ecdsa-sha2-nistp256-cert-v01@openssh.com", ...
  [[nodiscard]] const std::string& algorithm() const noexcept { return algorithm_; }
  /// The key in SSH wire form.
  [[nodiscard]] const platform::foundation::Bytes& blob() const noexcept { return blob_; }
  /// "algorithm base64-blob", no comment.
  [[nodiscard]] std::string openSSHLine() const;
  /// The certificate of a certified key; null for a plain key.
  [[nodiscard]] const QuarnSSHCertificate* certificate() const noexcept { return certificate_.get(); }

  /// Equal when the blobs are equal.
  friend bool operator==(const QuarnSSHPublicKey& a, const QuarnSSHPublicKey& b) { return a.blob_ == b.blob_; }

 private:
  std::string algorithm_;
  platform::foundation::Bytes blob_;
  std::shared_ptr<const QuarnSSHCertificate> certificate_;
};

struct QuarnSSHCertificate {
  std::uint64_t serial = 0;
  std::uint32_t type = 0;
  std::string keyID;
  std::vector<std::string> validPrincipals;
  /// Seconds since 1970; validBefore 0xFFFFFFFFFFFFFFFF means forever.
  std::uint64_t validAfter = 0;
  std::uint64_t validBefore = 0;
  std::vector<std::pair<std::string, platform::foundation::Bytes>> criticalOptions;
  std::vector<std::pair<std::string, platform::foundation::Bytes>> extensions;
  /// The certified key itself, as a plain key.
  QuarnSSHPublicKey leafKey;
  QuarnSSHPublicKey signatureKey;
  /// The signature blob (format name and signature bytes).
  platform::foundation::Bytes signature;
  /// The bytes the signature covers: the certificate blob up to the signature.
  platform::foundation::Bytes signedData;

  /// The authority check: type, signer among `allowedSigners`, signature,
  /// validity window at `now`, `principal` listed (an empty list names every
  /// principal) and no critical option outside `acceptableCriticalOptions`.
  /// Throws QuarnSSHKeyError(certificateRefused) with the reason.
  void validate(std::string_view principal, QuarnSSHCertificateType requiredType,
                const std::vector<QuarnSSHPublicKey>& allowedSigners,
                const std::vector<std::string>& acceptableCriticalOptions, platform::foundation::Date now) const;
};

}  // namespace quarn
