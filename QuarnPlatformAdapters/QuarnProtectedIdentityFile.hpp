// The container of an identity key kept in a file: a 16-byte big-endian
// header ("QRANID" and two zero bytes, version 1, protection flags 1, the
// payload length), then the protected key bytes, at most 1 MiB, and nothing
// after them. It frames the bytes only: protecting, unprotecting and
// verifying them is the caller's. Errors are QuarnIdentityKeyStorageError
// values (corrupted, unsupportedVersion).
//
//   auto file = QuarnProtectedIdentityFile::encode(sealedKey);
//   auto sealed = QuarnProtectedIdentityFile::decode(file);   // the same bytes
#pragma once

#include <cstdint>

#include "platform/foundation/Bytes.hpp"

namespace quarn::adapters {

struct QuarnProtectedIdentityFile {
  static constexpr std::uint16_t currentVersion = 1;
  static constexpr std::int64_t maximumProtectedBytes = 1'048'576;
  static constexpr std::size_t headerSize = 16;

  /// Throws corrupted "Protected identity payload is too large." beyond 1 MiB.
  [[nodiscard]] static platform::foundation::Bytes encode(platform::foundation::ByteView protectedBytes);
  /// Checks, in order: header length, magic, version, flags, payload length
  /// (at most 1 MiB and exactly the rest of the input); a fresh copy of the payload.
  [[nodiscard]] static platform::foundation::Bytes decode(platform::foundation::ByteView file);
};

}  // namespace quarn::adapters
