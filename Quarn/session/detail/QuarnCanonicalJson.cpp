#include "Quarn/session/detail/QuarnCanonicalJson.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/foundation/Utf8.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quarn::detail {

namespace fd = platform::foundation;

namespace {

[[noreturn]] void refuse(const char* what) {
  throw fd::JsonDecodingError(std::string("Unable to encode ") + what + " as canonical JSON.");
}

void writeString(std::string& out, const std::string& text) {
  if (!fd::isValidUtf8(text)) refuse("text that is not UTF-8");
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out.push_back(hex[byte >> 4]);
          out.push_back(hex[byte & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

void write(std::string& out, const fd::Json& value) {
  switch (value.type()) {
    case fd::Json::value_t::object: {
      std::vector<const std::pair<const std::string, fd::Json>*> members;
      members.reserve(value.size());
      for (const auto& member : value.get_ref<const fd::Json::object_t&>()) members.push_back(&member);
      // std::string compares as unsigned bytes: UTF-8 byte order is code-point order.
      std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
      out.push_back('{');
      bool first = true;
      for (const auto* member : members) {
        if (!first) out.push_back(',');
        first = false;
        writeString(out, member->first);
        out.push_back(':');
        write(out, member->second);
      }
      out.push_back('}');
      return;
    }
    case fd::Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out.push_back(',');
        first = false;
        write(out, element);
      }
      out.push_back(']');
      return;
    }
    case fd::Json::value_t::string:
      writeString(out, value.get_ref<const std::string&>());
      return;
    case fd::Json::value_t::number_float:
      if (!std::isfinite(value.get<double>())) refuse("a number that is not finite");
      out += value.dump();
      return;
    default:
      // Integers, Booleans and null: the library's text is already canonical.
      out += value.dump();
      return;
  }
}

}  // namespace

std::string canonicalJsonText(const fd::Json& value) {
  std::string out;
  out.reserve(1024);
  write(out, value);
  return out;
}

}  // namespace quarn::detail
