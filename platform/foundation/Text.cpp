#include "platform/foundation/Text.hpp"

#include <cstdint>
#include <cstdlib>

#include "platform/foundation/Utf8.hpp"

namespace platform::foundation {

namespace {

bool isWhitespaceOrNewline(std::uint32_t cp) {
  if (cp >= 0x09 && cp <= 0x0D) return true;
  switch (cp) {
    case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

}  // namespace

std::string trimmingWhitespaceAndNewlines(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto unit = decodeUtf8At(text, begin);
    if (!unit.valid || !isWhitespaceOrNewline(unit.codePoint)) break;
    begin += unit.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const auto unit = decodeUtf8At(text, start);
    if (!unit.valid || start + unit.length != end || !isWhitespaceOrNewline(unit.codePoint)) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

std::size_t lineBreakLengthAt(std::string_view text, std::size_t index) {
  if (index >= text.size()) return 0;
  const auto c = static_cast<unsigned char>(text[index]);
  if (c >= 0x0A && c <= 0x0D) return 1;
  if (c == 0xC2 && index + 1 < text.size() && static_cast<unsigned char>(text[index + 1]) == 0x85) return 2;
  if (c == 0xE2 && index + 2 < text.size() && static_cast<unsigned char>(text[index + 1]) == 0x80) {
    const auto last = static_cast<unsigned char>(text[index + 2]);
    if (last == 0xA8 || last == 0xA9) return 3;
  }
  return 0;
}

std::string trimmingLineBreaks(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const auto length = lineBreakLengthAt(text, start);
    if (length == 0) break;
    start += length;
  }
  std::size_t end = text.size();
  while (end > start) {
    std::size_t found = 0;
    for (std::size_t length : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
      if (end - start >= length && lineBreakLengthAt(text, end - length) == length) {
        found = length;
        break;
      }
    }
    if (found == 0) break;
    end -= found;
  }
  return std::string(text.substr(start, end - start));
}

std::string trimmingSpacesAndTabs(std::string_view text) {
  std::size_t b = text.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  std::size_t e = text.find_last_not_of(" \t");
  return std::string(text.substr(b, e - b + 1));
}

std::string lowercased(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool caseInsensitiveEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && lowercased(a) == lowercased(b);
}

std::vector<std::string> split(std::string_view text, std::string_view separators) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || separators.find(text[i]) != std::string_view::npos) {
      parts.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

std::optional<bool> parseEnvironmentSwitch(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  auto v = lowercased(trimmingWhitespaceAndNewlines(*value));
  if (v == "1" || v == "true" || v == "yes" || v == "on") return true;
  if (v == "0" || v == "false" || v == "no" || v == "off") return false;
  return std::nullopt;
}

std::optional<std::string> environmentValue(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

bool environmentSwitch(const char* name, bool fallback) {
  auto v = environmentValue(name);
  if (!v) return fallback;
  return parseEnvironmentSwitch(std::string_view(*v)).value_or(fallback);
}

}  // namespace platform::foundation
