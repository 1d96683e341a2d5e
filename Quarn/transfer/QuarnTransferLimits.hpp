// The checks every offer and control message meets before it is sent or
// used, against the limits of a QuarnTransferConfiguration. Each failed
// check throws QuarnTransferError::protocolViolation with its own sentence;
// every limit is inclusive (a value equal to it passes). Texts are counted in
// UTF-8 bytes.
//
//   validateOffer(offer, configuration);                       // before sending or registering
//   validateControlMessageSize(encoded, configuration);        // before sending or decoding
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Quarn/transfer/QuarnTransferConfiguration.hpp"
#include "Quarn/transfer/QuarnTransferOffer.hpp"
#include "platform/foundation/Bytes.hpp"

namespace quarn {

/// Checks, in this order, stopping at the first that fails: byteLength,
/// logical name, content type, metadata entry count, metadata bytes (the
/// running sum of every key and value), and a present digest of exactly 64
/// hexadecimal digits.
void validateOffer(const QuarnTransferOffer& offer, const QuarnTransferConfiguration& configuration);

/// Throws "Transfer control message exceeds the configured encoded byte
/// limit." when the encoded message is longer than maxControlMessageBytes.
void validateControlMessageSize(platform::foundation::ByteView encoded,
                                const QuarnTransferConfiguration& configuration);

/// Each byte of a digest as two lower-case hexadecimal digits, in byte order;
/// joined they are the digest's hexadecimal text.
[[nodiscard]] std::vector<std::string> lowercaseHexPairs(platform::foundation::ByteView digest);

/// Whether any byte of the text is not an ASCII digit or a letter a-f / A-F
/// (false for the empty text).
[[nodiscard]] bool containsNonHexCharacter(std::string_view text);

/// Whether two digests' hexadecimal texts are equal without regard to case.
[[nodiscard]] bool sameHexDigest(std::string_view a, std::string_view b);

}  // namespace quarn
