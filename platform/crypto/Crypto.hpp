// The whole crypto layer in one include: SHA-256, HMAC-SHA256, HKDF-SHA256,
// AES-GCM, P-256 signing and agreement, secure random bytes, constant-time
// comparison, and their one error type.
#pragma once

#include "platform/crypto/AESGCM.hpp"
#include "platform/crypto/ConstantTime.hpp"
#include "platform/crypto/CryptoError.hpp"
#include "platform/crypto/HKDF.hpp"
#include "platform/crypto/HMAC.hpp"
#include "platform/crypto/P256.hpp"
#include "platform/crypto/SHA256.hpp"
#include "platform/crypto/SecureRandom.hpp"
#include "platform/crypto/SymmetricKey.hpp"
