// Small owners of OpenSSL objects, shared by the crypto layer's sources only.
#pragma once

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

#include "platform/crypto/CryptoError.hpp"

namespace platform::crypto::detail {

struct BnFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct EcGroupFree {
  void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
};
struct EcPointFree {
  void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

using Bn = std::unique_ptr<BIGNUM, BnFree>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;
using EcGroup = std::unique_ptr<EC_GROUP, EcGroupFree>;
using EcPoint = std::unique_ptr<EC_POINT, EcPointFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

inline std::shared_ptr<EVP_PKEY> sharePkey(EVP_PKEY* key) { return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free); }

/// Drops what the library queued and throws the layer's error.
[[noreturn]] inline void fail(CryptoError::Kind kind = CryptoError::Kind::underlyingFailure) {
  ERR_clear_error();
  throw CryptoError(kind);
}

inline void check(int ok, CryptoError::Kind kind = CryptoError::Kind::underlyingFailure) {
  if (ok <= 0) fail(kind);
}

/// SHA-256, looked up in the default provider once. The library's
/// EVP_sha256() would make every digest set-up look the algorithm up again,
/// under a lock that every thread shares.
inline const EVP_MD* sha256Digest() {
  static const EVP_MD* const digest = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched != nullptr ? fetched : EVP_sha256();
  }();
  return digest;
}

/// The AES-GCM cipher of a key length; CryptoError(incorrectKeySize) for any
/// length other than 16, 24 and 32 bytes.
inline const EVP_CIPHER* aesGcmCipher(std::size_t keyByteCount) {
  switch (keyByteCount) {
    case 16: return EVP_aes_128_gcm();
    case 24: return EVP_aes_192_gcm();
    case 32: return EVP_aes_256_gcm();
    default: throw CryptoError(CryptoError::Kind::incorrectKeySize);
  }
}

}  // namespace platform::crypto::detail
