#include "Quarn/bootstrap/QuarnSSHPublicKey.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <algorithm>
#include <limits>

#include "platform/foundation/Base64.hpp"
#include "platform/foundation/ByteCoding.hpp"

namespace quarn {

namespace pf = platform::foundation;

QuarnSSHKeyError::QuarnSSHKeyError(Kind kind, std::string message)
    : Error(std::move(message), "Quarn.QuarnSSHKeyError", static_cast<std::int64_t>(kind), "Quarn.QuarnSSHKeyError"),
      kind_(kind) {}

namespace {

constexpr const char* kCertSuffix = "-cert-v01@openssh.com";
// Keys, certificates and signatures far above any real size are refused before parsing.
constexpr std::size_t kMaxBlobBytes = 64 * 1024;

[[noreturn]] void invalidKey(const std::string& why) { throw QuarnSSHKeyError(QuarnSSHKeyError::Kind::invalidKey, why); }
[[noreturn]] void refused(const std::string& why) {
  throw QuarnSSHKeyError(QuarnSSHKeyError::Kind::certificateRefused, why);
}

// SSH wire-form reader (RFC 4251): big-endian integers and length-prefixed strings.
class WireReader {
 public:
  explicit WireReader(pf::ByteView data) : reader_(data), data_(data) {}
  pf::ByteView string() {
    auto n = reader_.u32be();
    return reader_.bytes(n);
  }
  std::string text() {
    auto v = string();
    return std::string(v.begin(), v.end());
  }
  std::uint32_t u32() { return reader_.u32be(); }
  std::uint64_t u64() { return reader_.u64be(); }
  /// A non-negative mpint, without leading zero bytes.
  pf::Bytes positiveMpint() {
    auto v = string();
    if (!v.empty() && (v[0] & 0x80)) invalidKey("The SSH key holds a negative integer.");
    std::size_t i = 0;
    while (i < v.size() && v[i] == 0) ++i;
    return pf::Bytes(v.begin() + static_cast<std::ptrdiff_t>(i), v.end());
  }
  [[nodiscard]] bool atEnd() const { return reader_.atEnd(); }
  [[nodiscard]] std::size_t offset() const { return reader_.offset(); }
  [[nodiscard]] pf::ByteView consumedPrefix(std::size_t end) const { return data_.subspan(0, end); }

 private:
  pf::ByteReader reader_;
  pf::ByteView data_;
};

void putString(pf::ByteWriter& w, pf::ByteView v) {
  w.u32be(static_cast<std::uint32_t>(v.size()));
  w.bytes(v);
}
void putString(pf::ByteWriter& w, std::string_view v) {
  putString(w, pf::ByteView(reinterpret_cast<const std::uint8_t*>(v.data()), v.size()));
}
void putMpint(pf::ByteWriter& w, const pf::Bytes& magnitude) {
  pf::Bytes v;
  if (!magnitude.empty() && (magnitude[0] & 0x80)) v.push_back(0);
  v.insert(v.end(), magnitude.begin(), magnitude.end());
  putString(w, v);
}

struct EcCurve {
  const char* sshName;      // "nistp256"
  const char* opensslName;  // "prime256v1"
  std::size_t pointBytes;   // uncompressed point
  const EVP_MD* (*digest)();
};

const EcCurve* curveForAlgorithm(std::string_view algorithm) {
  static const EcCurve curves[] = {
      {"nistp256", "prime256v1", 65, EVP_sha256},
      {"nistp384", "secp384r1", 97, EVP_sha384},
      {"nistp521", "secp521r1", 133, EVP_sha512},
  };
  for (const auto& c : curves)
    if (algorithm == std::string("ecdsa-sha2-") + c.sshName) return &c;
  return nullptr;
}

// Owners of OpenSSL objects.
struct PkeyDeleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

Pkey makeFromParams(const char* type, OSSL_PARAM_BLD* bld) {
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
  EVP_PKEY* pkey = nullptr;
  if (params && ctx && EVP_PKEY_fromdata_init(ctx) == 1) {
    if (EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_PUBLIC_KEY, params) != 1) pkey = nullptr;
  }
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  return Pkey(pkey);
}

Pkey ecKey(const EcCurve& curve, pf::ByteView point) {
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  if (!bld) return nullptr;
  Pkey key;
  if (OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, curve.opensslName, 0) == 1 &&
      OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) == 1)
    key = makeFromParams("EC", bld);
  OSSL_PARAM_BLD_free(bld);
  return key;
}

Pkey rsaKey(const pf::Bytes& e, const pf::Bytes& n) {
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  BIGNUM* bnE = BN_bin2bn(e.data(), static_cast<int>(e.size()), nullptr);
  BIGNUM* bnN = BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr);
  Pkey key;
  if (bld && bnE && bnN && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bnN) == 1 &&
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, bnE) == 1)
    key = makeFromParams("RSA", bld);
  BN_free(bnE);
  BN_free(bnN);
  OSSL_PARAM_BLD_free(bld);
  return key;
}

Pkey ed25519Key(pf::ByteView pk) {
  return Pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pk.data(), pk.size()));
}

// The public-key part of a plain key or of a certificate, read from `r` for
// the plain algorithm `base`; writes the plain key blob to `plain`.
Pkey readKeyMaterial(WireReader& r, const std::string& base, pf::ByteWriter& plain) {
  putString(plain, base);
  if (base == "ssh-ed25519") {
    auto pk = r.string();
    if (pk.size() != 32) invalidKey("The Ed25519 key has the wrong length.");
    putString(plain, pk);
    return ed25519Key(pk);
  }
  if (const auto* curve = curveForAlgorithm(base)) {
    auto name = r.text();
    if (name != curve->sshName) invalidKey("The ECDSA key names the wrong curve.");
    auto point = r.string();
    if (point.size() != curve->pointBytes || point[0] != 0x04) invalidKey("The ECDSA key point is malformed.");
    auto key = ecKey(*curve, point);
    if (!key) invalidKey("The ECDSA key point is not on its curve.");
    putString(plain, name);
    putString(plain, point);
    return key;
  }
  if (base == "ssh-rsa") {
    auto e = r.positiveMpint();
    auto n = r.positiveMpint();
    if (e.empty() || n.size() < 128) invalidKey("The RSA key is too small.");
    if (n.size() > 2048) invalidKey("The RSA key is too large.");
    auto key = rsaKey(e, n);
    if (!key) invalidKey("The RSA key is malformed.");
    putMpint(plain, e);
    putMpint(plain, n);
    return key;
  }
  invalidKey("The SSH key type " + base + " is not supported.");
}

std::vector<std::pair<std::string, pf::Bytes>> readOptions(pf::ByteView packed) {
  std::vector<std::pair<std::string, pf::Bytes>> options;
  WireReader r(packed);
  while (!r.atEnd()) {
    auto name = r.text();
    auto data = r.string();
    options.emplace_back(std::move(name), pf::Bytes(data.begin(), data.end()));
  }
  return options;
}

bool verifySignature(const QuarnSSHPublicKey& signer, pf::ByteView signatureBlob, pf::ByteView data) {
  try {
    WireReader sr(signatureBlob);
    auto format = sr.text();
    auto sig = sr.string();
    if (!sr.atEnd()) return false;

    WireReader kr(signer.blob());
    auto algorithm = kr.text();
    pf::ByteWriter ignored;
    Pkey key = readKeyMaterial(kr, algorithm, ignored);
    if (!key) return false;

    const EVP_MD* md = nullptr;
    pf::Bytes signatureBytes;
    if (algorithm == "ssh-ed25519") {
      if (format != "ssh-ed25519" || sig.size() != 64) return false;
      signatureBytes.assign(sig.begin(), sig.end());
    } else if (const auto* curve = curveForAlgorithm(algorithm)) {
      if (format != algorithm) return false;
      WireReader rs(sig);
      auto rBytes = rs.positiveMpint();
      auto sBytes = rs.positiveMpint();
      if (!rs.atEnd()) return false;
      ECDSA_SIG* ecdsa = ECDSA_SIG_new();
      BIGNUM* br = BN_bin2bn(rBytes.data(), static_cast<int>(rBytes.size()), nullptr);
      BIGNUM* bs = BN_bin2bn(sBytes.data(), static_cast<int>(sBytes.size()), nullptr);
      if (!ecdsa || !br || !bs || ECDSA_SIG_set0(ecdsa, br, bs) != 1) {
        BN_free(br);
        BN_free(bs);
        ECDSA_SIG_free(ecdsa);
        return false;
      }
      unsigned char* der = nullptr;
      int derLength = i2d_ECDSA_SIG(ecdsa, &der);
      ECDSA_SIG_free(ecdsa);
      if (derLength <= 0) return false;
      signatureBytes.assign(der, der + derLength);
      OPENSSL_free(der);
      md = curve->digest();
    } else if (algorithm == "ssh-rsa") {
      if (format == "rsa-sha2-256") md = EVP_sha256();
      else if (format == "rsa-sha2-512") md = EVP_sha512();
      else return false;  // SHA-1 signatures are not accepted
      auto modulusBytes = static_cast<std::size_t>(EVP_PKEY_get_size(key.get()));
      if (sig.size() > modulusBytes) return false;
      signatureBytes.assign(modulusBytes - sig.size(), 0);  // a short signature is left-padded
      signatureBytes.insert(signatureBytes.end(), sig.begin(), sig.end());
    } else {
      return false;
    }

    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx) return false;
    bool ok = EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, key.get()) == 1 &&
              EVP_DigestVerify(ctx, signatureBytes.data(), signatureBytes.size(), data.data(), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

QuarnSSHPublicKey QuarnSSHPublicKey::parse(std::string_view line) {
  std::vector<std::string_view> pieces;
  std::size_t i = 0;
  while (i < line.size() && pieces.size() < 2) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) pieces.push_back(line.substr(start, i - start));
  }
  if (pieces.size() < 2) invalidKey("The OpenSSH public-key line is malformed.");
  if (pieces[1].size() > kMaxBlobBytes * 2) invalidKey("The SSH key is too large.");
  auto blob = pf::base64Decode(pieces[1]);
  if (!blob) invalidKey("The OpenSSH public-key line does not hold valid Base64.");
  auto key = fromBlob(*blob);
  if (key.algorithm() != pieces[0]) invalidKey("The OpenSSH public-key line names another key type.");
  return key;
}

QuarnSSHPublicKey QuarnSSHPublicKey::fromBlob(pf::ByteView blob) {
  if (blob.size() > kMaxBlobBytes) invalidKey("The SSH key is too large.");
  try {
    WireReader r(blob);
    QuarnSSHPublicKey key;
    key.algorithm_ = r.text();
    key.blob_.assign(blob.begin(), blob.end());
    const std::string& algorithm = key.algorithm_;
    const std::string suffix = kCertSuffix;
    if (algorithm.size() > suffix.size() && algorithm.ends_with(suffix)) {
      auto cert = std::make_shared<QuarnSSHCertificate>();
      std::string base = algorithm.substr(0, algorithm.size() - suffix.size());
      r.string();  // nonce
      pf::ByteWriter plain;
      readKeyMaterial(r, base, plain);
      QuarnSSHPublicKey leaf;
      leaf.algorithm_ = base;
      leaf.blob_ = std::move(plain).take();
      cert->leafKey = std::move(leaf);
      cert->serial = r.u64();
      cert->type = r.u32();
      cert->keyID = r.text();
      WireReader principals(r.string());
      while (!principals.atEnd()) cert->validPrincipals.push_back(principals.text());
      cert->validAfter = r.u64();
      cert->validBefore = r.u64();
      cert->criticalOptions = readOptions(r.string());
      cert->extensions = readOptions(r.string());
      r.string();  // reserved
      auto signer = r.string();
      std::size_t signedEnd = r.offset();
      auto signature = r.string();
      if (!r.atEnd()) invalidKey("The SSH certificate has trailing data.");
      cert->signatureKey = fromBlob(signer);
      if (cert->signatureKey.certificate()) invalidKey("The SSH certificate is signed by another certificate.");
      cert->signature.assign(signature.begin(), signature.end());
      auto covered = r.consumedPrefix(signedEnd);
      cert->signedData.assign(covered.begin(), covered.end());
      key.certificate_ = std::move(cert);
    } else {
      pf::ByteWriter plain;
      readKeyMaterial(r, algorithm, plain);
      if (!r.atEnd()) invalidKey("The SSH key has trailing data.");
    }
    return key;
  } catch (const pf::ByteReader::OutOfBounds&) {
    invalidKey("The SSH key is truncated.");
  }
}

std::string QuarnSSHPublicKey::openSSHLine() const { return algorithm_ + " " + pf::base64Encode(blob_); }

void QuarnSSHCertificate::validate(std::string_view principal, QuarnSSHCertificateType requiredType,
                                   const std::vector<QuarnSSHPublicKey>& allowedSigners,
                                   const std::vector<std::string>& acceptableCriticalOptions, pf::Date now) const {
  if (type != static_cast<std::uint32_t>(requiredType))
    refused(requiredType == QuarnSSHCertificateType::host ? "The certificate is not a host certificate."
                                                          : "The certificate is not a user certificate.");
  if (std::find(allowedSigners.begin(), allowedSigners.end(), signatureKey) == allowedSigners.end())
    refused("The certificate was not signed by a trusted authority.");
  if (!verifySignature(signatureKey, signature, signedData)) refused("The certificate signature is invalid.");
  double seconds = now.timeIntervalSince1970();
  if (seconds < static_cast<double>(validAfter)) refused("The certificate is not yet valid.");
  if (validBefore != std::numeric_limits<std::uint64_t>::max() && seconds >= static_cast<double>(validBefore))
    refused("The certificate has expired.");
  if (!validPrincipals.empty() &&
      std::find(validPrincipals.begin(), validPrincipals.end(), principal) == validPrincipals.end())
    refused("The certificate is not valid for the required principal.");
  for (const auto& [name, data] : criticalOptions) {
    (void)data;
    if (std::find(acceptableCriticalOptions.begin(), acceptableCriticalOptions.end(), name) ==
        acceptableCriticalOptions.end())
      refused("The certificate carries the unsupported critical option " + name + ".");
  }
}

}  // namespace quarn
