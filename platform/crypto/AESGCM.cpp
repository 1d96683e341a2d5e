#include "platform/crypto/AESGCM.hpp"

#include <algorithm>
#include <climits>

#include "platform/crypto/SecureRandom.hpp"
#include "platform/crypto/detail/OpenSSL.hpp"

namespace platform::crypto {

using platform::foundation::ByteView;
using platform::foundation::Bytes;

namespace {

// EVP takes int lengths; feed longer inputs in pieces.
constexpr std::size_t kPiece = 1u << 30;

void feedAad(EVP_CIPHER_CTX* ctx, ByteView aad, bool encrypt) {
  for (std::size_t done = 0; done < aad.size();) {
    std::size_t n = std::min(kPiece, aad.size() - done);
    int outLength = 0;
    int ok = encrypt ? EVP_EncryptUpdate(ctx, nullptr, &outLength, aad.data() + done, static_cast<int>(n))
                     : EVP_DecryptUpdate(ctx, nullptr, &outLength, aad.data() + done, static_cast<int>(n));
    detail::check(ok);
    done += n;
  }
}

void feedData(EVP_CIPHER_CTX* ctx, ByteView in, std::uint8_t* out, bool encrypt) {
  for (std::size_t done = 0; done < in.size();) {
    std::size_t n = std::min(kPiece, in.size() - done);
    int outLength = 0;
    int ok = encrypt ? EVP_EncryptUpdate(ctx, out + done, &outLength, in.data() + done, static_cast<int>(n))
                     : EVP_DecryptUpdate(ctx, out + done, &outLength, in.data() + done, static_cast<int>(n));
    detail::check(ok);
    done += n;
  }
}

}  // namespace

AESGCM::SealedBox::SealedBox(ByteView nonce, ByteView ciphertext, ByteView tag)
    : nonce_(nonce.begin(), nonce.end()), ciphertext_(ciphertext.begin(), ciphertext.end()), tag_(tag.begin(), tag.end()) {
  if (nonce_.size() != nonceByteCount || tag_.size() != tagByteCount)
    throw CryptoError(CryptoError::Kind::incorrectParameterSize);
}

AESGCM::SealedBox AESGCM::SealedBox::fromCombined(ByteView combined) {
  if (combined.size() < nonceByteCount + tagByteCount) throw CryptoError(CryptoError::Kind::incorrectParameterSize);
  return SealedBox(combined.first(nonceByteCount),
                   combined.subspan(nonceByteCount, combined.size() - nonceByteCount - tagByteCount),
                   combined.last(tagByteCount));
}

Bytes AESGCM::SealedBox::combined() const {
  Bytes out;
  out.reserve(nonce_.size() + ciphertext_.size() + tag_.size());
  out.insert(out.end(), nonce_.begin(), nonce_.end());
  out.insert(out.end(), ciphertext_.begin(), ciphertext_.end());
  out.insert(out.end(), tag_.begin(), tag_.end());
  return out;
}

AESGCM::SealedBox AESGCM::seal(ByteView plaintext, const SymmetricKey& key, std::optional<ByteView> nonce,
                               ByteView authenticatedData) {
  const EVP_CIPHER* cipher = detail::aesGcmCipher(key.bytes().size());
  Bytes iv;
  if (nonce) {
    if (nonce->size() != nonceByteCount) throw CryptoError(CryptoError::Kind::incorrectParameterSize);
    iv.assign(nonce->begin(), nonce->end());
  } else {
    iv = randomBytes(nonceByteCount);
  }
  detail::CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) detail::fail();
  detail::check(EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key.bytes().data(), iv.data()));
  feedAad(ctx.get(), authenticatedData, true);
  Bytes ciphertext(plaintext.size());
  feedData(ctx.get(), plaintext, ciphertext.data(), true);
  int finalLength = 0;
  std::uint8_t scratch[16];
  detail::check(EVP_EncryptFinal_ex(ctx.get(), scratch, &finalLength));
  std::uint8_t tag[tagByteCount];
  detail::check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tagByteCount), tag));
  return SealedBox(iv, ciphertext, ByteView(tag, tagByteCount));
}

Bytes AESGCM::open(const SealedBox& box, const SymmetricKey& key, ByteView authenticatedData) {
  const EVP_CIPHER* cipher = detail::aesGcmCipher(key.bytes().size());
  detail::CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) detail::fail();
  detail::check(EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, key.bytes().data(), box.nonce().data()));
  feedAad(ctx.get(), authenticatedData, false);
  Bytes plaintext(box.ciphertext().size());
  feedData(ctx.get(), box.ciphertext(), plaintext.data(), false);
  Bytes tag = box.tag();
  detail::check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()), tag.data()));
  int finalLength = 0;
  std::uint8_t scratch[16];
  if (EVP_DecryptFinal_ex(ctx.get(), scratch, &finalLength) <= 0) {
    if (!plaintext.empty()) OPENSSL_cleanse(plaintext.data(), plaintext.size());
    detail::fail(CryptoError::Kind::authenticationFailure);
  }
  return plaintext;
}

}  // namespace platform::crypto
