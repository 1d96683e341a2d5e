// parseJson reads with a reader of its own: it must accept exactly the texts
// the JSON library's own parser accepts, and give the same values, down to
// each number's kind and bits, each string's bytes and each object's order.
// Each text is read both ways and the outcomes compared.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/Json.hpp"

namespace pf = platform::foundation;
using pf::Json;

namespace {

// A value written with its kind, so that 1, 1u, 1.0 and -0.0 all differ.
std::string typedJson(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer: return "i" + std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return "u" + std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float: {
      char text[64];
      std::snprintf(text, sizeof text, "f%a", value.get<double>());
      return text;
    }
    case Json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      return "s" + std::to_string(text.size()) + ":" + text;
    }
    case Json::value_t::array: {
      std::string out = "[";
      for (const auto& element : value) out += typedJson(element) + ",";
      return out + "]";
    }
    case Json::value_t::object: {
      std::string out = "{";
      for (auto it = value.begin(); it != value.end(); ++it)
        out += "k" + std::to_string(it.key().size()) + ":" + it.key() + "=" + typedJson(it.value()) + ",";
      return out + "}";
    }
    default: return "other";
  }
}

std::string ourOutcome(const std::string& text) {
  try {
    return typedJson(pf::parseJson(text));
  } catch (const pf::JsonDecodingError&) {
    return "refused";
  }
}

std::string libraryOutcome(const std::string& text) {
  try {
    return typedJson(Json::parse(text));
  } catch (const nlohmann::json::exception&) {
    return "refused";
  }
}

void expectSameOutcome(const std::string& text) {
  ASSERT_EQ(ourOutcome(text), libraryOutcome(text)) << "text: " << testing::PrintToString(text);
}

TEST(JsonTextReader, ReadsEdgeCasesAsTheLibraryDoes) {
  const std::string nul(1, '\0');
  const std::vector<std::string> texts = {
      // Documents and what may surround them.
      "",
      " ",
      "{}",
      "[]",
      " \t\r\n[ 1 , 2 ]\n ",
      "{} {}",
      "[1]]",
      "1 2",
      "\v1",
      "\f1",
      "\xEF\xBB\xBF[1]",
      "\xEF\xBB\xBF",
      "\xEF\xBB[1]",
      "\xEF[1]",
      " \xEF\xBB\xBF[1]",
      "[1]\xEF\xBB\xBF",
      // A NUL byte where a token may start ends the text.
      "[1]" + nul + "garbage",
      "{}" + nul,
      nul,
      nul + "[1]",
      "[" + nul + "]",
      "[1," + nul + "2]",
      "\"a" + nul + "b\"",
      // Literals.
      "true",
      "false",
      "null",
      "tru",
      "nul",
      "truex",
      "[true,false,null]",
      "[truefalse]",
      "True",
      "NULL",
      // Numbers.
      "0",
      "-0",
      "-0.0",
      "0.0",
      "00",
      "01",
      "-01",
      "1.",
      ".5",
      "-",
      "+1",
      "1e",
      "1e+",
      "1E-2",
      "1e5",
      "1.5e+3",
      "2.5E-3",
      "0e0",
      "-0e-0",
      "1.0e",
      "0x10",
      "1_0",
      "[1.5,-2,3e2]",
      "[-]",
      "[1-2]",
      "Infinity",
      "NaN",
      "-Infinity",
      "9223372036854775807",
      "9223372036854775808",
      "-9223372036854775808",
      "18446744073709551615",
      "18446744073709551616",
      "99999999999999999999",
      "100000000000000000000",
      "123456789012345678901234567890",
      "-123456789012345678901234567890",
      "1e308",
      "1.7976931348623157e308",
      "1.7976931348623159e308",
      "1e309",
      "-1e400",
      "1e-400",
      "4.9e-324",
      "2.4e-324",
      "2.5e-324",
      "2.2250738585072011e-308",
      "2.2250738585072014e-308",
      "0.1",
      "0.30000000000000004",
      "123456789012345678901234567890e-10",
      "1." + std::string(400, '1'),
      "[" + std::string(400, '9') + "]",
      // Strings: escapes.
      R"("")",
      R"("\"\\\/\b\f\n\r\t")",
      R"("\a")",
      R"("\x41")",
      R"("\')",
      R"("\u0041\u00e9\u20AC")",
      R"("\u0000")",
      R"("\u004")",
      R"("\u004g")",
      R"("\uD83D\uDE00")",
      R"("\ud83d\ude00")",
      R"("\uD83D")",
      R"("\uD83Dx")",
      R"("\uD83D\u0041")",
      R"("\uDE00")",
      R"("\uDE00\uD83D")",
      R"("\uD83D\uD83D")",
      R"("\uDBFF\uDFFF")",
      R"("\uD800\uDC00")",
      R"("\uD83D\uDE0")",
      "\"\\",
      "\"\\u12",
      "\"abc",
      "\"",
      R"("a"b")",
      // Strings: raw bytes.
      "\"\x01\"",
      "\"\x1F\"",
      "\"\t\"",
      "\"\n\"",
      "\"\x7F\"",
      "\"\xC3\xA9\"",
      "\"\xE2\x82\xAC\"",
      "\"\xF0\x9F\x98\x80\"",
      "\"\xC3\"",
      "\"\xC3x\"",
      "\"\xC0\x80\"",
      "\"\xC1\xBF\"",
      "\"\xE0\x80\x80\"",
      "\"\xE0\xA0\x80\"",
      "\"\xED\x9F\xBF\"",
      "\"\xED\xA0\x80\"",
      "\"\xEF\xBF\xBF\"",
      "\"\xF0\x8F\xBF\xBF\"",
      "\"\xF0\x90\x80\x80\"",
      "\"\xF4\x8F\xBF\xBF\"",
      "\"\xF4\x90\x80\x80\"",
      "\"\xF5\x80\x80\x80\"",
      "\"\xF8\x88\x80\x80\x80\"",
      "\"\xFF\"",
      "\"\x80\"",
      "\"\xBF\"",
      "\"\xE2\x82\"",
      "\"\xF0\x9F\x98\"",
      "\"\xC3\xA9",
      "\xC3\xA9",
      // Structure.
      "{\"a\":1}",
      "{\"a\" : 1 , \"b\" : [ ] }",
      "{\"a\":1,}",
      "{,\"a\":1}",
      "{\"a\"}",
      "{\"a\":}",
      "{\"a\" 1}",
      "{\"a\":1 \"b\":2}",
      "{1:2}",
      "{a:1}",
      "{'a':1}",
      "[1,]",
      "[,1]",
      "[,]",
      "[",
      "]",
      "{",
      "}",
      "[[]",
      "[]]",
      "{\"a\":{\"b\":{}}}",
      "{\"a\":[{\"b\":[1,{\"c\":null}]}]}",
      "[\"a\":1]",
      "{\"a\",1}",
      "[1 2]",
      "[1:2]",
      // Keys: repeated, escaped, and around the point where an object is indexed.
      R"({"a":1,"a":2})",
      R"({"a":{"x":1},"a":[2]})",
      R"({"a\u0062":1,"ab":2})",
      R"({"":1,"":2})",
      R"({"k0":0,"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k0":8})",
      R"({"k0":0,"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k0":9,"k8":{"x":[]}})",
  };
  for (const auto& text : texts) expectSameOutcome(text);
}

// Numbers are read by a faster routine than the C library's, which the
// library uses: both must give the nearest double, and the same answer where
// it is out of range (an infinity is refused, a subnormal or zero kept).
TEST(JsonTextReader, ReadsNumbersToTheSameBits) {
  std::mt19937_64 random(11);
  const auto below = [&](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(random); };
  const auto digits = [&](std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += static_cast<char>('0' + below(10));
    return out;
  };
  for (int i = 0; i < 4000; ++i) {
    double value;
    do {
      const std::uint64_t bits = random();
      std::memcpy(&value, &bits, sizeof value);
    } while (!std::isfinite(value));
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    expectSameOutcome(text);
    std::snprintf(text, sizeof text, "%.*e", static_cast<int>(below(17)), value);
    expectSameOutcome(text);

    std::string written = below(2) ? "-" : "";
    const std::string whole = digits(1 + below(25));
    written += whole.size() > 1 && whole[0] == '0' ? whole.substr(1) : whole;
    if (below(2)) written += "." + digits(1 + below(25));
    if (below(2)) written += (below(2) ? "e" : "E") + std::string(below(2) ? "-" : "") + std::to_string(below(360));
    expectSameOutcome(written);
  }
}

// Plain runs are found sixteen bytes at a time: a byte that ends one, in a
// key or a value, at every position on both sides of the block size.
TEST(JsonTextReader, FindsEverySpecialByteAtEveryPositionOfAString) {
  const std::vector<std::string> specials = {
      "\"",   "\\\"", "\\\\", "\\n",          "\\u00e9", "\\uD83D\\uDE00", "\xC3\xA9", "\xF0\x9F\x98\x80",
      "\x01", "\x7F", "\xFF", "\xED\xA0\x80", "\xE2\x82"};
  std::vector<std::size_t> lengths;
  for (std::size_t length = 0; length <= 36; ++length) lengths.push_back(length);
  lengths.insert(lengths.end(), {63, 100});
  for (const std::size_t length : lengths) {
    for (std::size_t at = 0; at <= length; ++at) {
      for (const auto& special : specials) {
        const std::string text = std::string(at, 'a') + special + std::string(length - at, 'b');
        expectSameOutcome("{\"" + text + "\":\"" + text + "\"}");
        expectSameOutcome("[\"" + text + "\"]");
        expectSameOutcome("\"" + text);
      }
    }
  }
}

// A random document, written with random spacing: nested objects and
// arrays, objects on both sides of the size where an index is kept, repeated
// keys, escapes, UTF-8, and numbers at the edges of their kinds.
class DocumentWriter {
 public:
  explicit DocumentWriter(unsigned seed) : random_(seed) {}

  std::string document() {
    std::string out;
    value(out, 0);
    return out;
  }

 private:
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

  void space(std::string& out) {
    static const char* const spaces[] = {"", "", "", " ", "\n", "\t", "\r\n  "};
    out += spaces[below(7)];
  }

  void text(std::string& out) {
    static const char* const pieces[] = {"a",
                                         "key",
                                         "Z9",
                                         " ",
                                         "\\\"",
                                         "\\\\",
                                         "\\/",
                                         "\\n",
                                         "\\t",
                                         "\\u0041",
                                         "\\u00e9",
                                         "\\u20ac",
                                         "\\uD83D\\uDE00",
                                         "\xC3\xA9",
                                         "\xE2\x82\xAC",
                                         "\xF0\x9F\x98\x80",
                                         "{[:,]}",
                                         "0123456789abcdef"};
    out += '"';
    for (std::size_t n = below(6); n > 0; --n) out += pieces[below(std::size(pieces))];
    out += '"';
  }

  void number(std::string& out) {
    static const char* const numbers[] = {"0",
                                          "-0",
                                          "7",
                                          "-7",
                                          "1.5",
                                          "-0.0",
                                          "2e10",
                                          "3E-5",
                                          "1e300",
                                          "1e-320",
                                          "123456789",
                                          "9223372036854775807",
                                          "9223372036854775808",
                                          "-9223372036854775808",
                                          "18446744073709551615",
                                          "18446744073709551616",
                                          "0.1e1",
                                          "12.75E+2"};
    out += numbers[below(std::size(numbers))];
  }

  void value(std::string& out, int depth) {
    const std::size_t kind = depth >= 4 ? 2 + below(4) : below(6);
    switch (kind) {
      case 0: {
        out += '{';
        // Outer objects are sometimes large enough to be indexed.
        const std::size_t members = depth < 2 && below(3) == 0 ? 9 + below(12) : below(5);
        for (std::size_t i = 0; i < members; ++i) {
          if (i) out += ',';
          space(out);
          if (below(5) == 0)
            out += "\"k" + std::to_string(below(members)) + "\"";
          else
            text(out);
          space(out);
          out += ':';
          space(out);
          value(out, depth + 1);
          space(out);
        }
        out += '}';
        return;
      }
      case 1: {
        out += '[';
        const std::size_t elements = below(4);
        for (std::size_t i = 0; i < elements; ++i) {
          if (i) out += ',';
          space(out);
          value(out, depth + 1);
          space(out);
        }
        out += ']';
        return;
      }
      case 2: text(out); return;
      case 3: number(out); return;
      case 4: out += below(2) ? "true" : "false"; return;
      default: out += "null"; return;
    }
  }

  std::mt19937 random_;
};

TEST(JsonTextReader, ReadsRandomDocumentsTheirTruncationsAndMutationsAsTheLibraryDoes) {
  DocumentWriter writer(20240611);
  std::mt19937 random(7);
  const auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  static const char bytes[] = {'"', '\\', '{', '}',  '[',    ']',    ':',    ',',    '0',    '-',    '.',    'e',   'u',
                               't', 'n',  ' ', '\0', '\x01', '\x7F', '\x80', '\xBF', '\xC3', '\xED', '\xF4', '\xFF'};
  for (int round = 0; round < 400; ++round) {
    const std::string document = writer.document();
    expectSameOutcome(document);
    if (round < 100 && document.size() < 2000)
      for (std::size_t length = 0; length < document.size(); ++length) expectSameOutcome(document.substr(0, length));
    for (int mutation = 0; mutation < 20 && !document.empty(); ++mutation) {
      std::string changed = document;
      const std::size_t at = below(changed.size());
      switch (below(3)) {
        case 0: changed[at] = bytes[below(sizeof bytes)]; break;
        case 1: changed.erase(at, 1); break;
        default: changed.insert(changed.begin() + static_cast<std::ptrdiff_t>(at), bytes[below(sizeof bytes)]); break;
      }
      expectSameOutcome(changed);
    }
  }
}

}  // namespace
