#include "platform/foundation/detail/JsonTextReader.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/foundation/Json.hpp"
#include "platform/foundation/NumberParsing.hpp"
#include "platform/foundation/Utf8.hpp"

namespace platform::foundation::detail {

std::size_t plainJsonTextRun(const char* text, std::size_t length) noexcept {
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= length; i += 16) {
    const __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    // Compared as signed, every byte from 0x80 up is below the space too.
    const __m128i special = _mm_or_si128(
        _mm_cmplt_epi8(lanes, _mm_set1_epi8(0x20)),
        _mm_or_si128(_mm_cmpeq_epi8(lanes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(lanes, _mm_set1_epi8('\\'))));
    if (const auto bits = static_cast<std::uint32_t>(_mm_movemask_epi8(special)); bits != 0)
      return i + static_cast<std::size_t>(std::countr_zero(bits));
  }
#endif
  for (; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return i;
  }
  return length;
}

namespace {

// One pass over the text before it is parsed: whether arrays and objects
// nest deeper than `limit`, counting only brackets outside strings, and how
// many members each object holds, in the order the objects open (one per
// colon outside strings). Sixteen bytes are looked at a time, and only the
// bytes that can matter one by one: quotes, backslashes, brackets and colons.
// Inside a string, a backslash makes the byte after it plain, so a string
// ends at the first quote after an even run of backslashes. Malformed text
// is left to the reader; the counts are only a hint.
struct JsonShape {
  bool tooDeep = false;
  std::vector<std::uint32_t> objectMemberCounts;
};

// Bit i set where byte i of the sixteen at `p` is one of those.
std::uint32_t structuralBytes(const char* p) {
#if defined(__SSE2__)
  const __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // '[' and '{', ']' and '}' differ only in the bit 0x20.
  const __m128i folded = _mm_or_si128(lanes, _mm_set1_epi8(0x20));
  const __m128i found = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(lanes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(lanes, _mm_set1_epi8('\\'))),
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(folded, _mm_set1_epi8('{')), _mm_cmpeq_epi8(folded, _mm_set1_epi8('}'))),
                   _mm_cmpeq_epi8(lanes, _mm_set1_epi8(':'))));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(found));
#else
  std::uint32_t bits = 0;
  for (int i = 0; i < 16; ++i) {
    switch (p[i]) {
      case '"':
      case '\\':
      case '{':
      case '}':
      case '[':
      case ']':
      case ':': bits |= 1u << i; break;
      default: break;
    }
  }
  return bits;
#endif
}

JsonShape scanJsonShape(std::string_view text, std::size_t limit) {
  constexpr std::uint32_t kArray = std::numeric_limits<std::uint32_t>::max();
  JsonShape shape;
  // The open containers: an object's index in the counts, or kArray.
  std::vector<std::uint32_t> open;
  bool inString = false;
  std::size_t escaped = std::numeric_limits<std::size_t>::max();  // the byte after a backslash in a string
  // False once the nesting is too deep.
  const auto visit = [&](std::size_t at) {
    const char c = text[at];
    if (inString) {
      if (at == escaped) return true;
      if (c == '"')
        inString = false;
      else if (c == '\\')
        escaped = at + 1;
      return true;
    }
    switch (c) {
      case '"': inString = true; break;
      case '{':
      case '[':
        if (open.size() >= limit) return false;
        if (c == '[') {
          open.push_back(kArray);
        } else {
          open.push_back(static_cast<std::uint32_t>(shape.objectMemberCounts.size()));
          shape.objectMemberCounts.push_back(0);
        }
        break;
      case ']':
      case '}':
        if (!open.empty()) open.pop_back();
        break;
      case ':':
        if (!open.empty() && open.back() != kArray) ++shape.objectMemberCounts[open.back()];
        break;
      default: break;
    }
    return true;
  };
  const auto visitAll = [&](std::size_t base, std::uint32_t bits) {
    for (; bits != 0; bits &= bits - 1)
      if (!visit(base + static_cast<std::size_t>(std::countr_zero(bits)))) return false;
    return true;
  };
  std::size_t at = 0;
  for (; at + 16 <= text.size(); at += 16) {
    if (!visitAll(at, structuralBytes(text.data() + at))) {
      shape.tooDeep = true;
      return shape;
    }
  }
  // The last few bytes, padded with bytes that matter to nobody.
  char tail[16] = {};
  if (at < text.size()) std::memcpy(tail, text.data() + at, text.size() - at);
  const std::uint32_t tailBits = structuralBytes(tail) & ((1u << (text.size() - at)) - 1);
  if (!visitAll(at, tailBits)) shape.tooDeep = true;
  return shape;
}

bool isJsonDigit(char c) { return c >= '0' && c <= '9'; }

// A JSON number's text (already checked against the grammar) as the C
// library reads it in the C locale, which is how the JSON library reads one:
// the nearest double, which from_chars finds faster; out of its range,
// strtod's own answer (an infinity, or a subnormal or zero).
double jsonNumberText(const char* first, const char* last) {
  double value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  if (error == std::errc() && end == last) return value;
  return parseCLocaleDouble(std::string_view(first, static_cast<std::size_t>(last - first)))
      .value_or(std::numeric_limits<double>::quiet_NaN());
}

// Builds the value as it reads. A container being read is written in place
// (as its parent's last member or element, which stays where it is until
// the container closes), so nothing is moved after it is read.
//
// Integer text beyond 64 bits, which the library keeps as the nearest double,
// never reads back as a 64-bit integer: text below -2^63 rounds to exactly
// -2^63, which an integer reader would take for the minimum itself. Such a
// value moves one step further from zero (an integer reader refuses it; as a
// double it hardly moves).
//
// An object's members are appended as they come and indexed once, at the
// object's end, at their final count: a peer's object of many keys costs one
// pass over an index of the right size instead of an index that grows and
// is searched at every key. Each key of an object that will be indexed is
// hashed as it is read, while its bytes are at hand, so that the pass reads
// no key again. A repeated key keeps its first position and the last value,
// as the library's own builder leaves it. The members' storage is reserved
// at the count the scan found, so that a large object is neither copied as
// it grows nor left with room it never uses.
class JsonTextReader {
 public:
  JsonTextReader(std::string_view text, std::size_t maxDepth, const std::vector<std::uint32_t>& objectMemberCounts)
      : p_(text.data()),
        end_(text.data() + text.size()),
        maxDepth_(maxDepth),
        objectMemberCounts_(objectMemberCounts) {}

  bool read(Json& result) {
    if (p_ < end_ && static_cast<unsigned char>(*p_) == 0xEF) {
      if (end_ - p_ < 3 || static_cast<unsigned char>(p_[1]) != 0xBB || static_cast<unsigned char>(p_[2]) != 0xBF)
        return false;
      p_ += 3;
    }
    skipWhitespace();
    if (!readValue(result)) return false;
    while (!open_.empty()) {
      skipWhitespace();
      if (p_ == end_) return false;
      Open& top = open_.back();
      if (*p_ == (top.object ? '}' : ']')) {
        ++p_;
        if (top.object) {
          top.value->get_ref<Json::object_t&>().finishAppending(std::span(keyHashes_).subspan(top.firstKeyHash));
          keyHashes_.resize(top.firstKeyHash);
        }
        open_.pop_back();
        continue;
      }
      // The first member or element, or one after a comma.
      if (top.empty) {
        top.empty = false;
      } else {
        if (*p_ != ',') return false;
        ++p_;
        skipWhitespace();
      }
      if (top.object) {
        if (!readMember(top)) return false;
      } else {
        auto& array = top.value->get_ref<Json::array_t&>();
        array.emplace_back();
        if (!readValue(array.back())) return false;
      }
    }
    skipWhitespace();
    return p_ == end_ || *p_ == '\0';
  }

 private:
  struct Open {
    Json* value;
    bool object;
    bool empty;  // no member or element read yet
    // An object that will be indexed hashes its keys as they are read, into
    // keyHashes_ from here on.
    bool hashesKeys = false;
    std::size_t firstKeyHash = 0;
  };

  void skipWhitespace() {
    // Compact text has none: every byte of it that can follow is above the space.
    while (p_ < end_ && static_cast<unsigned char>(*p_) <= ' ' &&
           (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
      ++p_;
  }

  bool readMember(const Open& object) {
    if (p_ == end_ || *p_ != '"') return false;
    ++p_;
    const auto key = readString();
    if (!key) return false;
    if (object.hashesKeys) keyHashes_.push_back(jsonKeyHash(*key));
    auto& members = object.value->get_ref<Json::object_t&>();
    Json* const value =
        key->data() == decoded_.data() ? &members.appendUnchecked(std::move(decoded_)) : &members.appendUnchecked(*key);
    skipWhitespace();
    if (p_ == end_ || *p_ != ':') return false;
    ++p_;
    skipWhitespace();
    return readValue(*value);
  }

  // p_ is at a value's first byte; a container is opened and left for the loop.
  bool readValue(Json& target) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{': return openObject(target);
      case '[':
        if (open_.size() >= maxDepth_) return false;
        ++p_;
        target = Json(Json::value_t::array);
        open_.push_back(Open{&target, false, true});
        return true;
      case '"': {
        ++p_;
        const auto text = readString();
        if (!text) return false;
        target = Json(text->data() == decoded_.data() ? std::move(decoded_) : std::string(*text));
        return true;
      }
      case 't': return readLiteral("true", Json(true), target);
      case 'f': return readLiteral("false", Json(false), target);
      case 'n': return readLiteral("null", Json(nullptr), target);
      default: return readNumber(target);
    }
  }

  bool openObject(Json& target) {
    if (open_.size() >= maxDepth_) return false;
    ++p_;
    target = Json(Json::value_t::object);
    std::uint32_t expected = 0;
    if (nextObject_ < objectMemberCounts_.size()) {
      // A hint from text that may still turn out malformed: capped, so that
      // a broken object cannot reserve far more than a well-formed one
      // builds as it goes.
      constexpr std::uint32_t kMostReserved = 1u << 20;
      expected = std::min(objectMemberCounts_[nextObject_++], kMostReserved);
      target.get_ref<Json::object_t&>().reserve(expected);
    }
    const bool hashesKeys = Json::object_t::isIndexedAt(expected);
    if (hashesKeys) keyHashes_.reserve(keyHashes_.size() + expected);
    open_.push_back(Open{&target, true, true, hashesKeys, keyHashes_.size()});
    return true;
  }

  bool readLiteral(std::string_view literal, Json value, Json& target) {
    if (static_cast<std::size_t>(end_ - p_) < literal.size() || std::memcmp(p_, literal.data(), literal.size()) != 0)
      return false;
    p_ += literal.size();
    target = std::move(value);
    return true;
  }

  // A string from p_ (after its opening quote) to its closing quote: a view
  // of the text where it holds nothing to decode, else of its text decoded
  // into decoded_ (which the caller may take); no value when malformed.
  std::optional<std::string_view> readString() {
    const std::size_t run = plainJsonTextRun(p_, static_cast<std::size_t>(end_ - p_));
    if (p_ + run < end_ && p_[run] == '"') {
      const std::string_view text(p_, run);
      p_ += run + 1;
      return text;
    }
    decoded_.clear();
    if (!readEscapedString(decoded_, run)) return std::nullopt;
    return std::string_view(decoded_);
  }

  // The rest of a string whose first `run` bytes (from p_) are plain and
  // whose next byte is not its closing quote: escapes decoded, UTF-8 checked.
  bool readEscapedString(std::string& out, std::size_t run) {
    for (;;) {
      out.append(p_, run);
      p_ += run;
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c == '\\') {
        if (!readEscape(out)) return false;
      } else if (c < 0x20) {
        return false;
      } else {
        const Utf8Unit unit = decodeUtf8At(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), 0);
        if (!unit.valid) return false;
        out.append(p_, unit.length);
        p_ += unit.length;
      }
      run = plainJsonTextRun(p_, static_cast<std::size_t>(end_ - p_));
    }
  }

  // p_ is at a backslash.
  bool readEscape(std::string& out) {
    if (end_ - p_ < 2) return false;
    const char kind = p_[1];
    p_ += 2;
    switch (kind) {
      case '"': out.push_back('"'); return true;
      case '\\': out.push_back('\\'); return true;
      case '/': out.push_back('/'); return true;
      case 'b': out.push_back('\b'); return true;
      case 'f': out.push_back('\f'); return true;
      case 'n': out.push_back('\n'); return true;
      case 'r': out.push_back('\r'); return true;
      case 't': out.push_back('\t'); return true;
      case 'u': break;
      default: return false;
    }
    int unit = readHex4();
    if (unit < 0) return false;
    char32_t codePoint = static_cast<char32_t>(unit);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // A high surrogate: the low one must follow, as \uDC00 to \uDFFF.
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
      p_ += 2;
      const int low = readHex4();
      if (low < 0xDC00 || low > 0xDFFF) return false;
      codePoint = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return false;
    }
    appendUtf8(out, codePoint);
    return true;
  }

  // Four hexadecimal digits, or -1.
  int readHex4() {
    if (end_ - p_ < 4) return -1;
    int value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = *p_++;
      int digit;
      if (c >= '0' && c <= '9')
        digit = c - '0';
      else if (c >= 'A' && c <= 'F')
        digit = c - 'A' + 10;
      else if (c >= 'a' && c <= 'f')
        digit = c - 'a' + 10;
      else
        return -1;
      value = value * 16 + digit;
    }
    return value;
  }

  // A number: an integer that fits in 64 bits as the library keeps it (an
  // unsigned one unless negative), anything else as the nearest double;
  // text whose double is not finite is refused, as the library refuses it.
  bool readNumber(Json& target) {
    const char* const first = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    const char* const digits = p_;
    if (p_ == end_) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ < end_ && isJsonDigit(*p_)) ++p_;
    } else {
      return false;
    }
    const char* const digitsEnd = p_;
    bool integral = true;
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || !isJsonDigit(*p_)) return false;
      while (p_ < end_ && isJsonDigit(*p_)) ++p_;
      integral = false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !isJsonDigit(*p_)) return false;
      while (p_ < end_ && isJsonDigit(*p_)) ++p_;
      integral = false;
    }
    if (integral) {
      // Nineteen digits always fit in 64 bits; a twentieth may.
      const auto count = digitsEnd - digits;
      std::uint64_t magnitude = 0;
      bool fits = count <= 20;
      for (const char* d = digits; fits && d < digitsEnd; ++d) {
        const auto digit = static_cast<std::uint64_t>(*d - '0');
        if (d - digits == 19 && magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) fits = false;
        magnitude = magnitude * 10 + digit;
      }
      constexpr std::uint64_t kMostNegative = std::uint64_t{1} << 63;
      if (fits && !negative) {
        target = Json(static_cast<Json::number_unsigned_t>(magnitude));
        return true;
      }
      if (fits && magnitude <= kMostNegative) {
        target = Json(magnitude == kMostNegative ? std::numeric_limits<Json::number_integer_t>::min()
                                                 : -static_cast<Json::number_integer_t>(magnitude));
        return true;
      }
    }
    double value = jsonNumberText(first, p_);
    if (!std::isfinite(value)) return false;
    constexpr double lowest = -9223372036854775808.0;  // -2^63
    if (integral && value == lowest) value = std::nextafter(value, -std::numeric_limits<double>::infinity());
    target = Json(value);
    return true;
  }

  const char* p_;
  const char* const end_;
  const std::size_t maxDepth_;
  const std::vector<std::uint32_t>& objectMemberCounts_;
  std::size_t nextObject_ = 0;
  std::vector<Open> open_;
  std::vector<std::uint32_t> keyHashes_;
  std::string decoded_;
};

}  // namespace

bool readJsonText(std::string_view text, std::size_t maxDepth, Json& result) {
  const JsonShape shape = scanJsonShape(text, maxDepth);
  if (shape.tooDeep) return false;
  JsonTextReader reader(text, maxDepth, shape.objectMemberCounts);
  return reader.read(result);
}

}  // namespace platform::foundation::detail
