#include "Quarn/transfer/QuarnTransferLimits.hpp"

#include <cstdint>

#include "Quarn/transfer/QuarnTransferError.hpp"

namespace quarn {

namespace {

char transferAsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Counts and sizes compare as unsigned: a clamped limit is at least 1, but
// a record that was never clamped may hold a negative one, which no size meets.
bool transferLimitExceeded(std::uint64_t value, std::int64_t limit) {
  return limit < 0 || value > static_cast<std::uint64_t>(limit);
}

}  // namespace

void validateOffer(const QuarnTransferOffer& offer, const QuarnTransferConfiguration& configuration) {
  if (offer.byteLength > configuration.maxOfferByteLength) throw QuarnTransferError::offerTooLarge();
  if (transferLimitExceeded(offer.logicalName.size(), configuration.maxOfferLogicalNameBytes))
    throw QuarnTransferError::logicalNameTooLong();
  if (offer.contentType && transferLimitExceeded(offer.contentType->size(), configuration.maxOfferContentTypeBytes))
    throw QuarnTransferError::contentTypeTooLong();
  if (transferLimitExceeded(offer.metadata.size(), configuration.maxOfferMetadataEntries))
    throw QuarnTransferError::tooManyMetadataEntries();
  std::uint64_t metadataBytes = 0;
  for (const auto& [key, value] : offer.metadata) {
    metadataBytes += key.size() + value.size();
    if (transferLimitExceeded(metadataBytes, configuration.maxOfferMetadataBytes))
      throw QuarnTransferError::metadataTooLarge();
  }
  if (offer.sha256Hex && (offer.sha256Hex->size() != 64 || containsNonHexCharacter(*offer.sha256Hex)))
    throw QuarnTransferError::malformedDigest();
}

void validateControlMessageSize(platform::foundation::ByteView encoded,
                                const QuarnTransferConfiguration& configuration) {
  if (transferLimitExceeded(encoded.size(), configuration.maxControlMessageBytes))
    throw QuarnTransferError::controlMessageTooLarge();
}

std::vector<std::string> lowercaseHexPairs(platform::foundation::ByteView digest) {
  const std::string text = platform::foundation::hexLower(digest);
  std::vector<std::string> pairs;
  pairs.reserve(digest.size());
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) pairs.push_back(text.substr(i, 2));
  return pairs;
}

bool containsNonHexCharacter(std::string_view text) {
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return true;
  }
  return false;
}

bool sameHexDigest(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (transferAsciiLower(a[i]) != transferAsciiLower(b[i])) return false;
  return true;
}

}  // namespace quarn
