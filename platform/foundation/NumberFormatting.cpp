#include "platform/foundation/NumberFormatting.hpp"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/foundation/Text.hpp"

namespace platform::foundation {

namespace {

std::mutex& localeMutex() {
  static std::mutex m;
  return m;
}
std::optional<std::string>& localeOverride() {
  static std::optional<std::string> identifier;
  return identifier;
}

// "de_DE.UTF-8@euro" -> "de_DE"; "C" and "POSIX" -> "en_US_POSIX".
std::string localeFromEnvironmentValue(std::string value) {
  if (auto at = value.find('@'); at != std::string::npos) value.erase(at);
  if (auto dot = value.find('.'); dot != std::string::npos) value.erase(dot);
  if (value.empty() || value == "C" || value == "POSIX") return "en_US_POSIX";
  return value;
}

std::string environmentLocale() {
  for (const char* name : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
    if (auto value = environmentValue(name); value && !value->empty()) return localeFromEnvironmentValue(*value);
  }
  return "en_US_POSIX";
}

using Formatter = icu::number::LocalizedNumberFormatter;

std::shared_ptr<const Formatter> formatterFor(const std::string& locale, int digits) {
  static std::mutex mutex;
  static std::map<std::pair<std::string, int>, std::shared_ptr<const Formatter>> formatters;
  std::lock_guard guard(mutex);
  auto& slot = formatters[{locale, digits}];
  if (!slot) {
    slot = std::make_shared<const Formatter>(icu::number::NumberFormatter::withLocale(icu::Locale(locale.c_str()))
                                                 .precision(icu::number::Precision::fixedFraction(digits)));
  }
  return slot;
}

}  // namespace

std::string currentLocaleIdentifier() {
  {
    std::lock_guard guard(localeMutex());
    if (localeOverride()) return *localeOverride();
  }
  return environmentLocale();
}

void setCurrentLocaleIdentifier(std::optional<std::string> identifier) {
  std::lock_guard guard(localeMutex());
  localeOverride() = std::move(identifier);
}

std::string formattedDecimal(double value, int fractionDigits, std::string_view localeIdentifier) {
  const int digits = std::clamp(fractionDigits, 0, 15);
  const auto formatter = formatterFor(std::string(localeIdentifier), digits);
  UErrorCode status = U_ZERO_ERROR;
  const auto formatted = formatter->formatDouble(value, status);
  std::string out;
  if (U_SUCCESS(status)) formatted.toString(status).toUTF8String(out);
  return out;
}

std::string formattedDecimal(double value, int fractionDigits) {
  return formattedDecimal(value, fractionDigits, currentLocaleIdentifier());
}

}  // namespace platform::foundation
