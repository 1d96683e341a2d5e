#include "platform/crypto/AESGCMPreparedKey.hpp"

#include <algorithm>
#include <climits>
#include <mutex>
#include <vector>

#include "platform/crypto/AESGCM.hpp"
#include "platform/crypto/detail/OpenSSL.hpp"

namespace platform::crypto {

using platform::foundation::ByteView;

namespace {

// Idle contexts kept for reuse; more than this many concurrent callers make
// and free their own.
constexpr std::size_t kMaximumIdleContexts = 16;

int checkedLength(std::size_t n) {
  if (n > static_cast<std::size_t>(INT_MAX)) throw CryptoError(CryptoError::Kind::incorrectParameterSize);
  return static_cast<int>(n);
}

}  // namespace

struct AESGCMPreparedKey::State {
  detail::CipherCtx keyed;  // key set, no nonce; only ever copied from
  mutable std::mutex mutex;
  mutable std::vector<EVP_CIPHER_CTX*> idle;

  ~State() {
    for (auto* ctx : idle) EVP_CIPHER_CTX_free(ctx);
  }

  EVP_CIPHER_CTX* acquire() const {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        EVP_CIPHER_CTX* ctx = idle.back();
        idle.pop_back();
        return ctx;
      }
    }
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) detail::fail();
    if (EVP_CIPHER_CTX_copy(ctx, keyed.get()) != 1) {
      EVP_CIPHER_CTX_free(ctx);
      detail::fail();
    }
    return ctx;
  }

  void release(EVP_CIPHER_CTX* ctx) const noexcept {
    {
      std::lock_guard lock(mutex);
      if (idle.size() < kMaximumIdleContexts) {
        idle.push_back(ctx);
        return;
      }
    }
    EVP_CIPHER_CTX_free(ctx);
  }

  // Borrows one context for the length of a call and gives it back, also on a throw.
  class Borrowed {
   public:
    explicit Borrowed(const State& state) : state_(state), ctx_(state.acquire()) {}
    ~Borrowed() { state_.release(ctx_); }
    Borrowed(const Borrowed&) = delete;
    Borrowed& operator=(const Borrowed&) = delete;
    [[nodiscard]] EVP_CIPHER_CTX* get() const { return ctx_; }

   private:
    const State& state_;
    EVP_CIPHER_CTX* ctx_;
  };
};

AESGCMPreparedKey::AESGCMPreparedKey(const SymmetricKey& key) : state_(std::make_shared<State>()) {
  const EVP_CIPHER* cipher = detail::aesGcmCipher(key.bytes().size());
  state_->keyed.reset(EVP_CIPHER_CTX_new());
  if (!state_->keyed) detail::fail();
  detail::check(EVP_CipherInit_ex(state_->keyed.get(), cipher, nullptr, key.bytes().data(), nullptr, 1));
}

namespace {

// The concatenated plaintext of `parts` into `out`, one part after another,
// and then its tag; a single part may be the bytes of `out` themselves.
void encryptInto(EVP_CIPHER_CTX* ctx, std::span<const ByteView> parts, AESGCMPreparedKey::Nonce nonce,
                 ByteView authenticatedData, std::uint8_t* out, std::uint8_t* tag) {
  const int aadLength = checkedLength(authenticatedData.size());
  detail::check(EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data(), 1));
  int n = 0;
  if (aadLength > 0) detail::check(EVP_EncryptUpdate(ctx, nullptr, &n, authenticatedData.data(), aadLength));
  for (const auto part : parts) {
    if (part.empty()) continue;
    const int length = checkedLength(part.size());
    detail::check(EVP_EncryptUpdate(ctx, out, &n, part.data(), length));
    // GCM is a stream mode: every byte given comes out at once.
    if (n != length) detail::fail();
    out += part.size();
  }
  std::uint8_t scratch[16];
  detail::check(EVP_EncryptFinal_ex(ctx, scratch, &n));
  detail::check(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(AESGCM::tagByteCount), tag));
}

// Authenticates `length` bytes of ciphertext at `in` and decrypts them into
// `out`, one part after another (their sizes add up to `length`); a single
// part may be the bytes at `in` themselves. Every part is wiped on a failure.
bool decryptInto(EVP_CIPHER_CTX* ctx, const std::uint8_t* in, std::size_t length, ByteView tag,
                 AESGCMPreparedKey::Nonce nonce, ByteView authenticatedData, std::span<const std::span<std::uint8_t>> out) {
  (void)checkedLength(length);
  const int aadLength = checkedLength(authenticatedData.size());
  detail::check(EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data(), 0));
  int n = 0;
  if (aadLength > 0) detail::check(EVP_DecryptUpdate(ctx, nullptr, &n, authenticatedData.data(), aadLength));
  for (const auto part : out) {
    if (part.empty()) continue;
    detail::check(EVP_DecryptUpdate(ctx, part.data(), &n, in, static_cast<int>(part.size())));
    in += part.size();
  }
  std::uint8_t tagCopy[16];
  std::copy(tag.begin(), tag.end(), tagCopy);
  detail::check(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tagCopy));
  std::uint8_t scratch[16];
  if (EVP_DecryptFinal_ex(ctx, scratch, &n) <= 0) {
    ERR_clear_error();
    for (const auto part : out) {
      if (!part.empty()) OPENSSL_cleanse(part.data(), part.size());
    }
    return false;
  }
  return true;
}

}  // namespace

void AESGCMPreparedKey::seal(ByteView plaintext, Nonce nonce, ByteView authenticatedData,
                             std::span<std::uint8_t> out) const {
  if (out.size() != plaintext.size() + AESGCM::tagByteCount)
    throw CryptoError(CryptoError::Kind::incorrectParameterSize);
  const ByteView parts[] = {plaintext};
  State::Borrowed ctx(*state_);
  encryptInto(ctx.get(), parts, nonce, authenticatedData, out.data(), out.data() + plaintext.size());
}

void AESGCMPreparedKey::sealGathered(std::span<const ByteView> plaintextParts, Nonce nonce, ByteView authenticatedData,
                                     std::span<std::uint8_t> out) const {
  std::size_t length = 0;
  for (const auto part : plaintextParts) length += part.size();
  if (out.size() != length + AESGCM::tagByteCount) throw CryptoError(CryptoError::Kind::incorrectParameterSize);
  State::Borrowed ctx(*state_);
  encryptInto(ctx.get(), plaintextParts, nonce, authenticatedData, out.data(), out.data() + length);
}

void AESGCMPreparedKey::sealInPlace(std::span<std::uint8_t> buffer, Nonce nonce, ByteView authenticatedData) const {
  if (buffer.size() < AESGCM::tagByteCount) throw CryptoError(CryptoError::Kind::incorrectParameterSize);
  const ByteView parts[] = {ByteView(buffer).first(buffer.size() - AESGCM::tagByteCount)};
  sealGathered(parts, nonce, authenticatedData, buffer);
}

bool AESGCMPreparedKey::openInPlace(std::span<std::uint8_t> buffer, Nonce nonce, ByteView authenticatedData) const {
  if (buffer.size() < AESGCM::tagByteCount) throw CryptoError(CryptoError::Kind::incorrectParameterSize);
  const std::size_t length = buffer.size() - AESGCM::tagByteCount;
  const std::span<std::uint8_t> out[] = {buffer.first(length)};
  State::Borrowed ctx(*state_);
  return decryptInto(ctx.get(), buffer.data(), length, ByteView(buffer).subspan(length), nonce, authenticatedData, out);
}

platform::foundation::Bytes AESGCMPreparedKey::sealCombined(ByteView plaintext, Nonce nonce,
                                                            ByteView authenticatedData) const {
  platform::foundation::Bytes out(AESGCM::nonceByteCount + plaintext.size() + AESGCM::tagByteCount);
  std::copy(nonce.begin(), nonce.end(), out.begin());
  seal(plaintext, nonce, authenticatedData, std::span<std::uint8_t>(out).subspan(AESGCM::nonceByteCount));
  return out;
}

bool AESGCMPreparedKey::open(ByteView ciphertext, ByteView tag, Nonce nonce, ByteView authenticatedData,
                             std::span<std::uint8_t> out) const {
  const std::span<std::uint8_t> parts[] = {out};
  return openScattered(ciphertext, tag, nonce, authenticatedData, parts);
}

bool AESGCMPreparedKey::openScattered(ByteView ciphertext, ByteView tag, Nonce nonce, ByteView authenticatedData,
                                      std::span<const std::span<std::uint8_t>> outParts) const {
  std::size_t length = 0;
  for (const auto part : outParts) length += part.size();
  if (length != ciphertext.size() || tag.size() != AESGCM::tagByteCount)
    throw CryptoError(CryptoError::Kind::incorrectParameterSize);
  State::Borrowed ctx(*state_);
  return decryptInto(ctx.get(), ciphertext.data(), ciphertext.size(), tag, nonce, authenticatedData, outParts);
}

}  // namespace platform::crypto
