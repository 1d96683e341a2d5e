// The status codes of keychain operations, with the numbers of the platform's
// Security framework, so that callers can report them as they always have.
#pragma once

#include <cstdint>

namespace platform::keychain {

using OSStatus = std::int32_t;

inline constexpr OSStatus errSecSuccess = 0;
/// The item (or, for copy-matching and delete, any matching item) does not exist.
inline constexpr OSStatus errSecItemNotFound = -25300;
/// An add found an item with the same identity.
inline constexpr OSStatus errSecDuplicateItem = -25299;
/// A parameter is not valid (an empty service, oversized data).
inline constexpr OSStatus errSecParam = -50;
/// The store could not be read or written.
inline constexpr OSStatus errSecIO = -36;
/// A stored item does not decode.
inline constexpr OSStatus errSecDecode = -26275;
/// The store refuses synchronizable items (no cloud sync for this keychain).
inline constexpr OSStatus errSecMissingEntitlement = -34018;

}  // namespace platform::keychain
