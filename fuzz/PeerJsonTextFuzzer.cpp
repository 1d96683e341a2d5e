// Reads arbitrary bytes with the peer JSON reader and with the JSON library's
// own parser, and checks that both accept the same texts and read the same
// values: the same numbers, strings, arrays and members (a repeated key keeps
// its last value). Nesting past the reader's depth bound is refused by the
// reader alone, so such texts are only read, not compared.
// links: fuzz_platform_foundation
// fuzz-options: -max_len=65536 -timeout=2
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "platform/foundation/Json.hpp"

namespace pf = platform::foundation;

namespace {

constexpr std::size_t kDepth = 32;

// The deepest nesting of arrays and objects outside strings.
std::size_t nesting(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') inString = true;
    if (c == '[' || c == '{') deepest = std::max(deepest, ++depth);
    if ((c == ']' || c == '}') && depth > 0) --depth;
  }
  return deepest;
}

// The library keeps integer text beyond 64 bits as the nearest double; the
// reader moves text that rounds to exactly -2^63 one step further from zero,
// so that it never reads back as the 64-bit minimum.
bool sameFloat(double ours, double theirs) {
  if (ours == theirs) return true;
  const double minimum = -std::ldexp(1.0, 63);
  return theirs == minimum && ours == std::nextafter(minimum, -std::numeric_limits<double>::infinity());
}

bool same(const pf::Json& ours, const nlohmann::json& theirs) {
  if (ours.is_number_float() || theirs.is_number_float()) {
    return ours.is_number_float() && theirs.is_number_float() &&
           sameFloat(ours.get<double>(), theirs.get<double>());
  }
  if (ours.is_number_unsigned() != theirs.is_number_unsigned()) return false;
  if (ours.is_number_integer() != theirs.is_number_integer()) return false;
  if (ours.is_number_unsigned()) return ours.get<std::uint64_t>() == theirs.get<std::uint64_t>();
  if (ours.is_number_integer()) return ours.get<std::int64_t>() == theirs.get<std::int64_t>();
  if (ours.is_null()) return theirs.is_null();
  if (ours.is_boolean()) return theirs.is_boolean() && ours.get<bool>() == theirs.get<bool>();
  if (ours.is_string()) return theirs.is_string() && ours.get_ref<const std::string&>() == theirs.get_ref<const std::string&>();
  if (ours.is_array()) {
    if (!theirs.is_array() || ours.size() != theirs.size()) return false;
    for (std::size_t i = 0; i < ours.size(); ++i) {
      if (!same(ours[i], theirs[i])) return false;
    }
    return true;
  }
  if (ours.is_object()) {
    // The library's object is a map: its members are the distinct keys.
    if (!theirs.is_object() || ours.size() != theirs.size()) return false;
    for (const auto& [key, value] : ours.items()) {
      const auto found = theirs.find(key);
      if (found == theirs.end() || !same(value, *found)) return false;
    }
    return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<pf::Json> ours;
  try {
    ours = pf::parseJson(text, {.maxDepth = kDepth});
  } catch (const pf::JsonDecodingError&) {
  }
  if (nesting(text) > kDepth) return 0;
  const auto theirs = nlohmann::json::parse(text, nullptr, false);
  if (theirs.is_discarded() != !ours.has_value()) std::abort();
  if (ours && !same(*ours, theirs)) std::abort();
  return 0;
}
