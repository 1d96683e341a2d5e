#include "platform/foundation/Unicode.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "platform/foundation/Utf8.hpp"

namespace platform::foundation {

namespace {

icu::UnicodeString fromUtf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

bool isAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

std::string normalizedNFC(std::string_view text) {
  // ASCII is its own NFC.
  if (isAscii(text)) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(text);
  const auto source = fromUtf8(text);
  if (isValidUtf8(text) && nfc->isNormalized(source, status) && U_SUCCESS(status)) return std::string(text);
  status = U_ZERO_ERROR;
  const auto normalized = nfc->normalize(source, status);
  if (U_FAILURE(status)) return toUtf8(source);
  return toUtf8(normalized);
}

std::string lowercasedUnicode(std::string_view text) {
  auto source = fromUtf8(text);
  source.toLower(icu::Locale::getRoot());
  return toUtf8(source);
}

std::string uppercasedUnicode(std::string_view text) {
  auto source = fromUtf8(text);
  source.toUpper(icu::Locale::getRoot());
  return toUtf8(source);
}

bool canonicallyEquivalent(std::string_view a, std::string_view b) {
  return a == b || normalizedNFC(a) == normalizedNFC(b);
}

}  // namespace platform::foundation
