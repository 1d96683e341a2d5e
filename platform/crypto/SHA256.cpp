#include "platform/crypto/SHA256.hpp"

#include "platform/crypto/detail/OpenSSL.hpp"

namespace platform::crypto {

using platform::foundation::ByteView;
using platform::foundation::Bytes;

Bytes SHA256::hash(ByteView data) {
  SHA256 h;
  h.update(data);
  return h.finalize();
}

std::string SHA256::hexDigest(ByteView data) { return platform::foundation::hexLower(hash(data)); }

SHA256::SHA256() {
  ctx_ = EVP_MD_CTX_new();
  if (ctx_ == nullptr) detail::fail();
  if (EVP_DigestInit_ex(ctx_, detail::sha256Digest(), nullptr) <= 0) {
    EVP_MD_CTX_free(ctx_);
    ctx_ = nullptr;
    detail::fail();
  }
}

SHA256::~SHA256() { EVP_MD_CTX_free(ctx_); }

SHA256::SHA256(SHA256&& other) noexcept : ctx_(other.ctx_) { other.ctx_ = nullptr; }

SHA256& SHA256::operator=(SHA256&& other) noexcept {
  if (this != &other) {
    EVP_MD_CTX_free(ctx_);
    ctx_ = other.ctx_;
    other.ctx_ = nullptr;
  }
  return *this;
}

void SHA256::update(ByteView data) {
  if (ctx_ == nullptr) detail::fail(CryptoError::Kind::invalidParameter);
  if (data.empty()) return;
  detail::check(EVP_DigestUpdate(ctx_, data.data(), data.size()));
}

Bytes SHA256::finalize() {
  if (ctx_ == nullptr) detail::fail(CryptoError::Kind::invalidParameter);
  Bytes out(byteCount);
  unsigned int length = 0;
  detail::check(EVP_DigestFinal_ex(ctx_, out.data(), &length));
  detail::check(EVP_DigestInit_ex(ctx_, detail::sha256Digest(), nullptr));
  out.resize(length);
  return out;
}

}  // namespace platform::crypto
