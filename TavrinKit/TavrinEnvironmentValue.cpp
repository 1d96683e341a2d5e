#include "TavrinKit/TavrinEnvironmentValue.hpp"

#include "platform/foundation/Text.hpp"

namespace tavrin::kit::TavrinEnvironmentValue {

namespace {

bool endsWord(char c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ';': return true;
    default: return false;
  }
}

}  // namespace

std::optional<std::string> normalizedToken(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  const std::string text = platform::foundation::lowercased(platform::foundation::trimmingWhitespaceAndNewlines(*value));
  if (text.empty()) return std::nullopt;
  std::size_t start = 0;
  while (start < text.size() && endsWord(text[start])) ++start;
  if (start == text.size()) return text;
  std::size_t end = start;
  while (end < text.size() && !endsWord(text[end])) ++end;
  return text.substr(start, end - start);
}

bool isTruthy(std::optional<std::string_view> value) { return boolean(value).value_or(false); }

std::optional<bool> boolean(std::optional<std::string_view> value) {
  const auto token = normalizedToken(value);
  if (!token) return std::nullopt;
  return platform::foundation::parseEnvironmentSwitch(*token);
}

}  // namespace tavrin::kit::TavrinEnvironmentValue
