#include "TavrinKit/system/TavrinSupportInfo.hpp"

#include <sys/utsname.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <utility>
#include <vector>

#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/foundation/Utf8.hpp"

namespace tavrin::kit::TavrinSupportInfo {
namespace {

namespace pf = platform::foundation;

// The build writes these values in; an undefined one reads as absent.
std::optional<std::string> buildValue([[maybe_unused]] const char* value) {
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

#ifdef TAVRIN_APP_VERSION
constexpr const char* appVersionValue = TAVRIN_APP_VERSION;
#else
constexpr const char* appVersionValue = nullptr;
#endif
#ifdef TAVRIN_BUILD_NUMBER
constexpr const char* buildNumberValue = TAVRIN_BUILD_NUMBER;
#else
constexpr const char* buildNumberValue = nullptr;
#endif
#ifdef TAVRIN_GIT_COMMIT
constexpr const char* gitCommitValue = TAVRIN_GIT_COMMIT;
#else
constexpr const char* gitCommitValue = nullptr;
#endif

// The first line of a small system file, trimmed; absent when missing or empty.
std::optional<std::string> systemValue(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<char> bytes(4096);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  std::vector<std::int8_t> characters(bytes.begin(), bytes.end());
  return trimmedValue(decodedCString(characters));
}

std::optional<std::string> processorName() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  for (int count = 0; count < 4096 && std::getline(in, line); ++count) {
    if (line.rfind("model name", 0) == 0 || line.rfind("Model", 0) == 0) {
      const auto colon = line.find(':');
      if (colon != std::string::npos) return trimmedValue(line.substr(colon + 1));
    }
  }
  return std::nullopt;
}

constexpr std::pair<std::string_view, std::string_view> modelTable[] = {
    {"iphone11,2", "iPhone XS"},
    {"iphone11,4", "iPhone XS Max"},
    {"iphone11,6", "iPhone XS Max"},
    {"iphone11,8", "iPhone XR"},
    {"iphone12,1", "iPhone 11"},
    {"iphone12,3", "iPhone 11 Pro"},
    {"iphone12,5", "iPhone 11 Pro Max"},
    {"iphone12,8", "iPhone SE (2nd generation)"},
    {"iphone13,1", "iPhone 12 mini"},
    {"iphone13,2", "iPhone 12"},
    {"iphone13,3", "iPhone 12 Pro"},
    {"iphone13,4", "iPhone 12 Pro Max"},
    {"iphone14,2", "iPhone 13 Pro"},
    {"iphone14,3", "iPhone 13 Pro Max"},
    {"iphone14,4", "iPhone 13 mini"},
    {"iphone14,5", "iPhone 13"},
    {"iphone14,6", "iPhone SE (3rd generation)"},
    {"iphone14,7", "iPhone 14"},
    {"iphone14,8", "iPhone 14 Plus"},
    {"iphone15,2", "iPhone 14 Pro"},
    {"iphone15,3", "iPhone 14 Pro Max"},
    {"iphone15,4", "iPhone 15"},
    {"iphone15,5", "iPhone 15 Plus"},
    {"iphone16,1", "iPhone 15 Pro"},
    {"iphone16,2", "iPhone 15 Pro Max"},
    {"iphone17,1", "iPhone 16 Pro"},
    {"iphone17,2", "iPhone 16 Pro Max"},
    {"iphone17,3", "iPhone 16"},
    {"iphone17,4", "iPhone 16 Plus"},
    {"iphone17,5", "iPhone 16e"},
    {"iphone18,1", "iPhone 17 Pro"},
    {"iphone18,2", "iPhone 17 Pro Max"},
    {"iphone18,3", "iPhone 17"},
    {"iphone18,4", "iPhone Air"},
    {"iphone18,5", "iPhone 17e"},
    {"ipad7,1", "iPad Pro 12.9-inch (2nd generation)"},
    {"ipad7,2", "iPad Pro 12.9-inch (2nd generation)"},
    {"ipad7,3", "iPad Pro 10.5-inch"},
    {"ipad7,4", "iPad Pro 10.5-inch"},
    {"ipad7,5", "iPad (6th generation)"},
    {"ipad7,6", "iPad (6th generation)"},
    {"ipad7,11", "iPad (7th generation)"},
    {"ipad7,12", "iPad (7th generation)"},
    {"ipad8,1", "iPad Pro 11-inch (1st generation)"},
    {"ipad8,2", "iPad Pro 11-inch (1st generation)"},
    {"ipad8,3", "iPad Pro 11-inch (1st generation)"},
    {"ipad8,4", "iPad Pro 11-inch (1st generation)"},
    {"ipad8,5", "iPad Pro 12.9-inch (3rd generation)"},
    {"ipad8,6", "iPad Pro 12.9-inch (3rd generation)"},
    {"ipad8,7", "iPad Pro 12.9-inch (3rd generation)"},
    {"ipad8,8", "iPad Pro 12.9-inch (3rd generation)"},
    {"ipad8,9", "iPad Pro 11-inch (2nd generation)"},
    {"ipad8,10", "iPad Pro 11-inch (2nd generation)"},
    {"ipad8,11", "iPad Pro 12.9-inch (4th generation)"},
    {"ipad8,12", "iPad Pro 12.9-inch (4th generation)"},
    {"ipad11,1", "iPad mini (5th generation)"},
    {"ipad11,2", "iPad mini (5th generation)"},
    {"ipad11,3", "iPad Air (3rd generation)"},
    {"ipad11,4", "iPad Air (3rd generation)"},
    {"ipad11,6", "iPad (8th generation)"},
    {"ipad11,7", "iPad (8th generation)"},
    {"ipad12,1", "iPad (9th generation)"},
    {"ipad12,2", "iPad (9th generation)"},
    {"ipad13,1", "iPad Air (4th generation)"},
    {"ipad13,2", "iPad Air (4th generation)"},
    {"ipad13,4", "iPad Pro 11-inch (3rd generation)"},
    {"ipad13,5", "iPad Pro 11-inch (3rd generation)"},
    {"ipad13,6", "iPad Pro 11-inch (3rd generation)"},
    {"ipad13,7", "iPad Pro 11-inch (3rd generation)"},
    {"ipad13,8", "iPad Pro 12.9-inch (5th generation)"},
    {"ipad13,9", "iPad Pro 12.9-inch (5th generation)"},
    {"ipad13,10", "iPad Pro 12.9-inch (5th generation)"},
    {"ipad13,11", "iPad Pro 12.9-inch (5th generation)"},
    {"ipad13,16", "iPad Air (5th generation)"},
    {"ipad13,17", "iPad Air (5th generation)"},
    {"ipad13,18", "iPad (10th generation)"},
    {"ipad13,19", "iPad (10th generation)"},
    {"ipad14,1", "iPad mini (6th generation)"},
    {"ipad14,2", "iPad mini (6th generation)"},
    {"ipad14,3", "iPad Pro 11-inch (4th generation)"},
    {"ipad14,4", "iPad Pro 11-inch (4th generation)"},
    {"ipad14,5", "iPad Pro 12.9-inch (6th generation)"},
    {"ipad14,6", "iPad Pro 12.9-inch (6th generation)"},
    {"ipad14,8", "iPad Air 11-inch (M2)"},
    {"ipad14,9", "iPad Air 11-inch (M2)"},
    {"ipad14,10", "iPad Air 13-inch (M2)"},
    {"ipad14,11", "iPad Air 13-inch (M2)"},
    {"ipad15,3", "iPad Air 11-inch (M3)"},
    {"ipad15,4", "iPad Air 11-inch (M3)"},
    {"ipad15,5", "iPad Air 13-inch (M3)"},
    {"ipad15,6", "iPad Air 13-inch (M3)"},
    {"ipad15,7", "iPad (A16)"},
    {"ipad15,8", "iPad (A16)"},
    {"ipad16,1", "iPad mini (A17 Pro)"},
    {"ipad16,2", "iPad mini (A17 Pro)"},
    {"ipad16,3", "iPad Pro 11-inch (M4)"},
    {"ipad16,4", "iPad Pro 11-inch (M4)"},
    {"ipad16,5", "iPad Pro 13-inch (M4)"},
    {"ipad16,6", "iPad Pro 13-inch (M4)"},
    {"ipad16,8", "iPad Air 11-inch (M4)"},
    {"ipad16,9", "iPad Air 11-inch (M4)"},
    {"ipad16,10", "iPad Air 13-inch (M4)"},
    {"ipad16,11", "iPad Air 13-inch (M4)"},
    {"ipad17,1", "iPad Pro 11-inch (M5)"},
    {"ipad17,2", "iPad Pro 11-inch (M5)"},
    {"ipad17,3", "iPad Pro 13-inch (M5)"},
    {"ipad17,4", "iPad Pro 13-inch (M5)"},
};

bool hasTextPrefix(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

std::optional<std::string> trimmedValue(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto trimmed = pf::trimmingWhitespaceAndNewlines(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::string displayValue(const std::optional<std::string>& text) { return trimmedValue(text).value_or("Unknown"); }

std::optional<std::string> decodedCString(std::span<const std::int8_t> characters) {
  const auto end = std::find(characters.begin(), characters.end(), 0);
  std::string text;
  for (auto it = characters.begin(); it != end; ++it) text.push_back(static_cast<char>(static_cast<std::uint8_t>(*it)));
  if (!pf::isValidUtf8(text))
    return std::nullopt;
  return text;
}

std::optional<std::string> versionSummary(const std::optional<std::string>& version,
                                          const std::optional<std::string>& build) {
  const auto v = trimmedValue(version);
  const auto b = trimmedValue(build);
  if (v && b) return *v + " (" + *b + ")";
  if (v) return v;
  return b;
}

std::string marketingName(std::string_view modelIdentifier) {
  const auto trimmed = pf::trimmingWhitespaceAndNewlines(modelIdentifier);
  if (trimmed.empty()) return "Unknown";
  const auto id = pf::lowercased(trimmed);
  for (const auto& [identifier, name] : modelTable) {
    if (identifier == id) return std::string(name);
  }
  for (std::string_view studio : {"mac13,1", "mac13,2", "mac14,13", "mac14,14", "mac15,14", "mac16,9"}) {
    if (id == studio) return "Mac Studio";
  }
  for (std::string_view mini : {"mac14,3", "mac14,12", "mac16,10", "mac16,11"}) {
    if (id == mini) return "Mac mini";
  }
  static constexpr std::pair<std::string_view, std::string_view> prefixes[] = {
      {"iphone", "iPhone"},         {"ipad", "iPad"},          {"realitydevice", "Apple Vision Pro"},
      {"vision", "Apple Vision Pro"}, {"n301", "Apple Vision Pro"}, {"macbookair", "MacBook Air"},
      {"macbookpro", "MacBook Pro"}, {"macbook", "MacBook"},    {"macmini", "Mac mini"},
      {"macstudio", "Mac Studio"},   {"macpro", "Mac Pro"},     {"imac", "iMac"},
      {"virtualmac", "Mac"},         {"mac", "Mac"}};
  for (const auto& [prefix, name] : prefixes) {
    if (hasTextPrefix(id, prefix)) return std::string(name);
  }
  return "Unknown";
}

const std::optional<std::string>& appVersion() {
  static const auto value = buildValue(appVersionValue);
  return value;
}

const std::optional<std::string>& buildNumber() {
  static const auto value = buildValue(buildNumberValue);
  return value;
}

const std::optional<std::string>& gitCommit() {
  static const auto value = buildValue(gitCommitValue);
  return value;
}

std::string gitCommitDisplayValue() { return trimmedValue(gitCommit()).value_or("unknown"); }

const std::optional<std::string>& appVersionSummary() {
  static const auto value = versionSummary(appVersion(), buildNumber());
  return value;
}

const std::string& hardwareModel() {
  static const std::string value = [] {
    if (auto model = systemValue("/sys/class/dmi/id/product_name")) return *model;
    if (auto model = systemValue("/proc/device-tree/model")) return *model;
    utsname names{};
    if (::uname(&names) == 0) {
      std::vector<std::int8_t> machine(std::begin(names.machine), std::end(names.machine));
      if (auto value = trimmedValue(decodedCString(machine))) return *value;
    }
    return std::string("Unknown");
  }();
  return value;
}

const std::optional<std::string>& chipName() {
  static const auto value = trimmedValue(processorName());
  return value;
}

const std::string& deviceDisplayName() {
  static const std::string value = [] {
    auto name = marketingName(hardwareModel());
    return name == "Unknown" ? std::string("Mac") : name;
  }();
  return value;
}

}  // namespace tavrin::kit::TavrinSupportInfo
