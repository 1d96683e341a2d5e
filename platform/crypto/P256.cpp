#include "platform/crypto/P256.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <mutex>
#include <vector>

#include "platform/crypto/detail/OpenSSL.hpp"

namespace platform::crypto {

namespace detail {

/// Verify contexts of one key, set up (key, verify, SHA-256) and idle. Each
/// is used by one verify at a time: taken, used, given back.
struct P256VerifyContexts {
  /// More idle contexts than threads that verify at once are freed.
  static constexpr std::size_t maxIdle = 16;

  P256VerifyContexts() = default;
  P256VerifyContexts(const P256VerifyContexts&) = delete;
  P256VerifyContexts& operator=(const P256VerifyContexts&) = delete;
  ~P256VerifyContexts() {
    for (auto* context : idle) EVP_PKEY_CTX_free(context);
  }

  /// An idle context, or a new one for `key`; none when the library fails.
  PkeyCtx take(EVP_PKEY* key) noexcept {
    {
      std::lock_guard guard(lock);
      if (!idle.empty()) {
        PkeyCtx context(idle.back());
        idle.pop_back();
        return context;
      }
    }
    PkeyCtx context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!context || EVP_PKEY_verify_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_signature_md(context.get(), sha256Digest()) != 1)
      return nullptr;
    return context;
  }

  void giveBack(PkeyCtx context) noexcept {
    std::lock_guard guard(lock);
    if (idle.size() >= maxIdle) return;
    try {
      idle.push_back(context.get());
      (void)context.release();
    } catch (...) {
      // No room to keep it: freed.
    }
  }

  std::mutex lock;
  std::vector<EVP_PKEY_CTX*> idle;
};

}  // namespace detail

using platform::foundation::ByteView;
using platform::foundation::Bytes;

namespace {

// OpenSSL frees its algorithm tables from an exit handler by default, while
// pool threads, which are never joined, may still be signing or generating a
// key as the process ends; they then read freed tables. Keep OpenSSL alive
// for the whole process, as the pool itself is. This runs before main, so it
// is OpenSSL's first initialisation in every program that links the keys.
[[maybe_unused]] const bool openSSLKeptUntilExit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

const EC_GROUP* curve() {
  // Created once and never freed: the group is immutable and shared.
  static EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  if (group == nullptr) detail::fail();
  return group;
}

struct ParamBldFree {
  void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};

// An EVP key from the public octets and, when given, the private scalar.
std::shared_ptr<EVP_PKEY> makeKey(ByteView publicX963, const BIGNUM* priv) {
  std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> bld(OSSL_PARAM_BLD_new());
  if (!bld) detail::fail();
  detail::check(OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0));
  detail::check(OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, publicX963.data(), publicX963.size()));
  if (priv != nullptr) detail::check(OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv));
  std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld.get()));
  if (!params) detail::fail();
  detail::PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!ctx) detail::fail();
  detail::check(EVP_PKEY_fromdata_init(ctx.get()));
  EVP_PKEY* key = nullptr;
  int selection = priv != nullptr ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY;
  if (EVP_PKEY_fromdata(ctx.get(), &key, selection, params.get()) <= 0 || key == nullptr) return nullptr;
  return detail::sharePkey(key);
}

// The quick check: a point on the curve, not at infinity. P-256's cofactor
// is 1, so every such point has the group's order, and the full check's
// multiplication by that order (about nine tenths of its cost, paid for every
// key a peer's hello carries) could only repeat what the quick one found.
bool publicKeyChecks(const std::shared_ptr<EVP_PKEY>& key) {
  detail::PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  return ctx && EVP_PKEY_public_check_quick(ctx.get()) == 1;
}

}  // namespace

// ---- P256PublicKey

P256PublicKey::P256PublicKey(std::shared_ptr<evp_pkey_st> key, Bytes x963)
    : key_(std::move(key)), x963_(std::move(x963)), verifyContexts_(std::make_shared<detail::P256VerifyContexts>()) {}

std::optional<P256PublicKey> P256PublicKey::parseX963(ByteView bytes) {
  // Only the uncompressed form: compressed (02/03), hybrid (06/07) and infinity (00) are refused here.
  if (bytes.size() != x963ByteCount || bytes[0] != 0x04) return std::nullopt;
  try {
    // The point must decode onto the curve, with coordinates below p.
    detail::BnCtx bnCtx(BN_CTX_new());
    detail::EcPoint point(EC_POINT_new(curve()));
    if (!bnCtx || !point) detail::fail();
    if (EC_POINT_oct2point(curve(), point.get(), bytes.data(), bytes.size(), bnCtx.get()) != 1 ||
        EC_POINT_is_at_infinity(curve(), point.get()) || EC_POINT_is_on_curve(curve(), point.get(), bnCtx.get()) != 1) {
      ERR_clear_error();
      return std::nullopt;
    }
    auto key = makeKey(bytes, nullptr);
    if (!key || !publicKeyChecks(key)) {
      ERR_clear_error();
      return std::nullopt;
    }
    return P256PublicKey(std::move(key), Bytes(bytes.begin(), bytes.end()));
  } catch (const CryptoError&) {
    return std::nullopt;
  }
}

P256PublicKey P256PublicKey::fromX963(ByteView bytes) {
  auto key = parseX963(bytes);
  if (!key) throw CryptoError(CryptoError::Kind::invalidPublicKey);
  return std::move(*key);
}


bool P256PublicKey::isValidSignature(ByteView derSignature, ByteView message) const noexcept {
  if (derSignature.empty() || derSignature.size() > 256) return false;
  // The digest first, then the signature over it with a context set up
  // before: the same check as a digest-and-verify in one, without looking
  // the algorithms up and binding the key again for every signature.
  static const unsigned char empty = 0;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  bool valid = false;
  if (EVP_Digest(message.empty() ? &empty : message.data(), message.size(), digest, &digestLength,
                 detail::sha256Digest(), nullptr) == 1) {
    if (auto context = verifyContexts_ ? verifyContexts_->take(key_.get()) : nullptr) {
      valid = EVP_PKEY_verify(context.get(), derSignature.data(), derSignature.size(), digest, digestLength) == 1;
      verifyContexts_->giveBack(std::move(context));
    }
  }
  ERR_clear_error();
  return valid;
}

bool operator==(const P256PublicKey& a, const P256PublicKey& b) { return a.x963_ == b.x963_; }

// ---- P256PrivateKey

P256PrivateKey::P256PrivateKey(std::shared_ptr<evp_pkey_st> key, P256PublicKey publicKey)
    : key_(std::move(key)), publicKey_(std::move(publicKey)) {}

P256PrivateKey P256PrivateKey::fromRawRepresentation(ByteView raw) {
  if (raw.size() != rawByteCount) throw CryptoError(CryptoError::Kind::invalidPrivateKey);
  detail::Bn d(BN_bin2bn(raw.data(), static_cast<int>(raw.size()), nullptr));
  detail::BnCtx bnCtx(BN_CTX_new());
  if (!d || !bnCtx) detail::fail();
  const BIGNUM* order = EC_GROUP_get0_order(curve());
  if (BN_is_zero(d.get()) || BN_cmp(d.get(), order) >= 0) throw CryptoError(CryptoError::Kind::invalidPrivateKey);
  detail::EcPoint point(EC_POINT_new(curve()));
  if (!point) detail::fail();
  detail::check(EC_POINT_mul(curve(), point.get(), d.get(), nullptr, nullptr, bnCtx.get()));
  Bytes x963(P256PublicKey::x963ByteCount);
  if (EC_POINT_point2oct(curve(), point.get(), POINT_CONVERSION_UNCOMPRESSED, x963.data(), x963.size(), bnCtx.get()) !=
      x963.size())
    detail::fail();
  auto key = makeKey(x963, d.get());
  if (!key) detail::fail();
  auto pub = makeKey(x963, nullptr);
  if (!pub) detail::fail();
  return P256PrivateKey(std::move(key), P256PublicKey(std::move(pub), std::move(x963)));
}

P256PrivateKey P256PrivateKey::generate(bool compactRepresentable) {
  EVP_PKEY* raw = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (raw == nullptr) detail::fail();
  auto generated = detail::sharePkey(raw);
  BIGNUM* dRaw = nullptr;
  detail::check(EVP_PKEY_get_bn_param(generated.get(), OSSL_PKEY_PARAM_PRIV_KEY, &dRaw));
  detail::Bn d(dRaw);
  // The generator computed the point already: it is read back, not
  // multiplied out again.
  Bytes x963(P256PublicKey::x963ByteCount);
  std::size_t x963Length = 0;
  detail::check(EVP_PKEY_get_octet_string_param(generated.get(), OSSL_PKEY_PARAM_PUB_KEY, x963.data(), x963.size(),
                                                &x963Length));
  if (x963Length != x963.size() || x963[0] != 0x04) detail::fail();
  if (compactRepresentable) {
    // Q = dG has y; (n - d)G = -Q has p - y. Keep the scalar whose point has the smaller y.
    detail::BnCtx bnCtx(BN_CTX_new());
    detail::Bn y(BN_bin2bn(x963.data() + 1 + rawByteCount, static_cast<int>(rawByteCount), nullptr));
    detail::Bn p(BN_new()), py(BN_new());
    if (!bnCtx || !y || !p || !py) detail::fail();
    detail::check(EC_GROUP_get_curve(curve(), p.get(), nullptr, nullptr, bnCtx.get()));
    detail::check(BN_sub(py.get(), p.get(), y.get()));
    if (BN_cmp(y.get(), py.get()) > 0) {
      detail::check(BN_sub(d.get(), EC_GROUP_get0_order(curve()), d.get()));
      detail::check(BN_bn2binpad(py.get(), x963.data() + 1 + rawByteCount, static_cast<int>(rawByteCount)));
    }
  }
  auto key = makeKey(x963, d.get());
  auto pub = makeKey(x963, nullptr);
  if (!key || !pub) detail::fail();
  return P256PrivateKey(std::move(key), P256PublicKey(std::move(pub), std::move(x963)));
}

Bytes P256PrivateKey::rawRepresentation() const {
  BIGNUM* dRaw = nullptr;
  detail::check(EVP_PKEY_get_bn_param(key_.get(), OSSL_PKEY_PARAM_PRIV_KEY, &dRaw));
  detail::Bn d(dRaw);
  Bytes out(rawByteCount);
  detail::check(BN_bn2binpad(d.get(), out.data(), static_cast<int>(out.size())));
  return out;
}

Bytes P256PrivateKey::signature(ByteView message) const {
  detail::MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx) detail::fail();
  static const unsigned char empty = 0;
  const unsigned char* m = message.empty() ? &empty : message.data();
  detail::check(EVP_DigestSignInit(ctx.get(), nullptr, detail::sha256Digest(), nullptr, key_.get()));
  std::size_t length = 0;
  detail::check(EVP_DigestSign(ctx.get(), nullptr, &length, m, message.size()));
  Bytes out(length);
  detail::check(EVP_DigestSign(ctx.get(), out.data(), &length, m, message.size()));
  out.resize(length);
  return out;
}

Bytes P256PrivateKey::sharedSecretFromKeyAgreement(const P256PublicKey& peer) const {
  detail::PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr));
  if (!ctx) detail::fail();
  detail::check(EVP_PKEY_derive_init(ctx.get()));
  // Every public key was checked when it was made (parsed, or computed from
  // a valid scalar): the derivation need not check it again, which for the
  // peer's key would mean a full check with its multiplication each time.
  detail::check(EVP_PKEY_derive_set_peer_ex(ctx.get(), peer.key_.get(), 0));
  std::size_t length = 0;
  detail::check(EVP_PKEY_derive(ctx.get(), nullptr, &length));
  Bytes out(length);
  detail::check(EVP_PKEY_derive(ctx.get(), out.data(), &length));
  out.resize(length);
  return out;
}

}  // namespace platform::crypto
