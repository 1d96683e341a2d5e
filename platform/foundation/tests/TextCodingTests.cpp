// The shared coding helpers: the JSON object storage, the checked number
// readers, the raw-value tables, UTF-8, Unicode and hashing.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "platform/foundation/Hashing.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/foundation/RawValues.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/foundation/Unicode.hpp"
#include "platform/foundation/Utf8.hpp"

namespace pf = platform::foundation;
using pf::Json;

namespace {

TEST(JsonObjectStorage, KeepsInsertionOrderAndFindsEveryKeyOfALargeObject) {
  Json object = Json::object();
  for (int i = 999; i >= 0; --i) object["k" + std::to_string(i)] = i;
  ASSERT_EQ(object.size(), 1000u);
  EXPECT_EQ(object.begin().key(), "k999");
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(object.at("k" + std::to_string(i)).get<int>(), i);
  EXPECT_EQ(object.find("absent"), object.end());
  EXPECT_EQ(object.dump().substr(0, 15), R"({"k999":999,"k9)");

  // Erasing keeps order and lookups right on both sides of the gap.
  EXPECT_EQ(object.erase("k500"), 1u);
  EXPECT_EQ(object.erase("k500"), 0u);
  EXPECT_EQ(object.size(), 999u);
  EXPECT_FALSE(object.contains("k500"));
  EXPECT_EQ(object.at("k501").get<int>(), 501);
  EXPECT_EQ(object.at("k0").get<int>(), 0);
  object["k500"] = -1;
  EXPECT_EQ((--object.end()).key(), "k500");

  Json copy = object;
  EXPECT_EQ(copy, object);
  copy.erase("k1");
  EXPECT_NE(copy, object);
  EXPECT_EQ(copy.at("k2").get<int>(), 2);
  copy.clear();
  EXPECT_FALSE(copy.contains("k2"));
  copy["again"] = true;
  EXPECT_TRUE(copy.at("again").get<bool>());
}

TEST(JsonObjectStorage, GrowingMovesTheMembersValuesRatherThanCopyingThem) {
  Json object = Json::object();
  object["text"] = std::string(100, 'x');
  object["nested"] = Json::object({{"a", 1}, {"b", Json::array({1, 2, 3})}});
  const std::string* text = &object["text"].get_ref<std::string&>();
  const Json* inner = &object["nested"]["b"];
  for (int i = 0; i < 5000; ++i) object["k" + std::to_string(i)] = Json::array({i});
  // The same storage: a copy would have allocated anew.
  EXPECT_EQ(&object["text"].get_ref<std::string&>(), text);
  EXPECT_EQ(&object["nested"]["b"], inner);
  EXPECT_EQ(object.at("nested").at("b"), Json::array({1, 2, 3}));
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(object.at("k" + std::to_string(i)).at(0).get<int>(), i);
  EXPECT_EQ(std::next(object.begin()).key(), "nested");
}

TEST(JsonObjectStorage, ParsesInFieldOrderWithTheLastDuplicateWinning) {
  std::string text = "{";
  for (int i = 0; i < 40; ++i) text += "\"f" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"f3\":\"again\"}";
  const Json parsed = pf::parseJson(text);
  EXPECT_EQ(parsed.size(), 40u);
  EXPECT_EQ(parsed.at("f3"), "again");
  EXPECT_EQ(parsed.begin().key(), "f0");
  EXPECT_EQ(pf::encodeJson(pf::parseJson(R"({"b":1,"a":2})")), R"({"b":1,"a":2})");
  EXPECT_EQ(pf::encodeJson(pf::parseJson(R"({"b":1,"a":{"d":1,"c":2}})"), {.sortedKeys = true}),
            R"({"a":{"c":2,"d":1},"b":1})");
}

TEST(JsonObjectStorage, AParsedObjectHoldsRoomForItsOwnMembersOnly) {
  // Each object's storage is reserved at its own member count: nested
  // objects, keys with escaped quotes, colons inside strings and repeated
  // keys do not change what the enclosing object counts.
  const Json parsed = pf::parseJson(
      R"({"a":{"x":1,"y":2,"z":3},"b":[{"k":"v:"}, {}],"c\"q":"s:","d" : {"e":[1,{"f":2}]},"a":{"x":0}})");
  const auto capacityOf = [](const Json& object) { return object.get_ref<const Json::object_t&>().capacity(); };
  EXPECT_EQ(parsed.size(), 4u);
  EXPECT_EQ(capacityOf(parsed), 5u);  // five members written, one key repeated
  EXPECT_EQ(capacityOf(parsed.at("a")), 1u);
  EXPECT_EQ(capacityOf(parsed.at("b").at(0)), 1u);
  EXPECT_EQ(capacityOf(parsed.at("d")), 1u);
  EXPECT_EQ(capacityOf(parsed.at("d").at("e").at(1)), 1u);
  EXPECT_EQ(parsed.at("c\"q"), "s:");

  std::string large = "{";
  for (int i = 0; i < 5000; ++i) large += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  const Json big = pf::parseJson(large + "}");
  EXPECT_EQ(big.size(), 5000u);
  EXPECT_EQ(capacityOf(big), 5000u);
  EXPECT_EQ(big.at("k4999"), 4999);
  // Text that only looks like members up to where it breaks is refused.
  EXPECT_THROW((void)pf::parseJson(R"({"a":"b":"c":"d":1})"), pf::JsonDecodingError);
}

TEST(JsonParsing, RefusesNestingBeyondTheBoundButNotBracketsInStrings) {
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  EXPECT_THROW((void)pf::parseJson(deep), pf::JsonDecodingError);
  EXPECT_NO_THROW((void)pf::parseJson(deep, {.maxDepth = 300}));
  EXPECT_THROW((void)pf::parseJson(std::string(65, '{'), {.maxDepth = 64}), pf::JsonDecodingError);
  const std::string quoted = "[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]";
  EXPECT_EQ(pf::parseJson(quoted, {.maxDepth = 2}).size(), 1u);
  // A string ending in an escaped backslash ends there; the brackets after it count.
  const std::string backslashes = R"(["a\\",[[1]],"\"[[[[[",[[2]]])";
  EXPECT_THROW((void)pf::parseJson(backslashes, {.maxDepth = 2}), pf::JsonDecodingError);
  EXPECT_EQ(pf::parseJson(backslashes, {.maxDepth = 3}).size(), 4u);
  EXPECT_THROW((void)pf::parseJson("{\"a\":"), pf::JsonDecodingError);
}

template <typename T>
std::string integerOutcome(const char* text) {
  try {
    return std::to_string(pf::asInteger<T>(pf::parseJson(text), "n"));
  } catch (const pf::JsonDecodingError& error) {
    return error.what();
  }
}

TEST(JsonNumbers, IntegersAreCheckedAgainstTheirWidth) {
  const std::string range = "Number out of range for \"n\".";
  const std::string notInteger = "Expected an integer for \"n\".";
  struct Row {
    const char* name;
    std::string outcome;
    std::string expected;
  } rows[] = {
      {"integral float", integerOutcome<std::uint16_t>("3.0"), "3"},
      {"fraction", integerOutcome<std::uint16_t>("3.5"), notInteger},
      {"wraps in 16 bits", integerOutcome<std::uint16_t>("70000"), range},
      {"negative unsigned", integerOutcome<std::uint32_t>("-1"), range},
      {"int8 max as float", integerOutcome<std::int8_t>("127.0"), "127"},
      {"int8 min as float", integerOutcome<std::int8_t>("-128.0"), "-128"},
      {"int8 above", integerOutcome<std::int8_t>("128"), range},
      {"int8 below as float", integerOutcome<std::int8_t>("-129.0"), range},
      {"int64 min", integerOutcome<std::int64_t>("-9223372036854775808"), "-9223372036854775808"},
      {"int64 min as float", integerOutcome<std::int64_t>("-9.223372036854775808e18"), "-9223372036854775808"},
      {"integer text below int64 min", integerOutcome<std::int64_t>("-9223372036854775809"), range},
      {"2^63 as float", integerOutcome<std::int64_t>("9.223372036854775808e18"), range},
      {"uint64 max", integerOutcome<std::uint64_t>("18446744073709551615"), "18446744073709551615"},
      {"uint64 into int64", integerOutcome<std::int64_t>("18446744073709551615"), range},
      {"2^64 as float", integerOutcome<std::uint64_t>("1.8446744073709551616e19"), range},
      {"huge float", integerOutcome<std::int32_t>("1e30"), range},
      {"string", integerOutcome<std::int32_t>("\"3\""), notInteger},
      {"Boolean", integerOutcome<std::int32_t>("true"), notInteger},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.outcome, row.expected);
  }
}

TEST(JsonNumbers, FloatsAndFiniteNumbers) {
  EXPECT_FLOAT_EQ(pf::asFloat(pf::parseJson("1.5"), "f"), 1.5f);
  EXPECT_THROW((void)pf::asFloat(pf::parseJson("1e300"), "f"), pf::JsonDecodingError);
  EXPECT_THROW((void)pf::asFloat(pf::parseJson("-1e39"), "f"), pf::JsonDecodingError);
  EXPECT_EQ(pf::optionalFloat(pf::parseJson("{}"), "f"), std::nullopt);
  EXPECT_EQ(pf::finiteNumber(2.5, "x").get<double>(), 2.5);
  EXPECT_THROW((void)pf::finiteNumber(std::nan(""), "x"), pf::JsonEncodingError);
  EXPECT_THROW((void)pf::finiteNumber(INFINITY, "x"), pf::JsonEncodingError);
}

enum class Shade { light, dark };
PLATFORM_RAW_VALUES(Shade, {Shade::light, "light"}, {Shade::dark, "Dark"})

TEST(RawValues, MapCasesToTextsBothWays) {
  EXPECT_EQ(pf::rawValue(Shade::dark), "Dark");
  EXPECT_EQ(pf::fromRawValue<Shade>("Dark"), Shade::dark);
  EXPECT_EQ(pf::fromRawValue<Shade>("dark"), std::nullopt);
  EXPECT_EQ(pf::allCases<Shade>().size(), 2u);
  // A failing comparison prints the case as its raw text.
  EXPECT_EQ(::testing::PrintToString(Shade::dark), "Dark");
  EXPECT_EQ(::testing::PrintToString(std::optional<Shade>(Shade::light)), "(light)");
  EXPECT_EQ(::testing::PrintToString(static_cast<Shade>(7)), "Shade(7)");
  EXPECT_EQ(pf::rawValueJson(Shade::light), "light");
  const Json object = pf::parseJson(R"({"s":"Dark","bad":"dim"})");
  EXPECT_EQ(pf::requireEnum<Shade>(object, "s"), Shade::dark);
  EXPECT_EQ(pf::optionalEnum<Shade>(object, "none"), std::nullopt);
  try {
    (void)pf::requireEnum<Shade>(object, "bad");
    FAIL();
  } catch (const pf::JsonDecodingError& error) {
    EXPECT_STREQ(error.what(), "Cannot initialize Shade from invalid String value dim");
  }
}

TEST(Utf8, DecodesStrictlyAndEncodesBack) {
  struct Row {
    const char* name;
    std::string bytes;
    bool valid;
  } rows[] = {
      {"ascii", "abc", true},
      {"two bytes", "\xC3\xA9", true},
      {"outside the BMP", "\xF0\x9F\x98\x80", true},
      {"overlong slash", "\xC0\xAF", false},
      {"overlong three", "\xE0\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"truncated", "\xE2\x82", false},
      {"lone continuation", "\x80", false},
      {"invalid lead", "\xFF", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(pf::isValidUtf8(row.bytes), row.valid);
    auto decoded = pf::decodeUtf8(row.bytes);
    EXPECT_EQ(decoded.has_value(), row.valid);
    if (decoded) {
      EXPECT_EQ(pf::encodeUtf8(*decoded), row.bytes);
    }
  }
  const auto unit = pf::decodeUtf8At("\xFFz", 0);
  EXPECT_FALSE(unit.valid);
  EXPECT_EQ(unit.length, 1u);
  EXPECT_EQ(unit.codePoint, U'\uFFFD');
  std::string out;
  pf::appendUtf8(out, 0xD800);
  EXPECT_EQ(out, "\xEF\xBF\xBD");
}

TEST(Text, TrimsLineBreaksOnly) {
  EXPECT_EQ(pf::trimmingLineBreaks("\r\n\x0B\x0C pass word \xC2\x85\xE2\x80\xA8\xE2\x80\xA9\n"), " pass word ");
  EXPECT_EQ(pf::trimmingLineBreaks("\n\n"), "");
  EXPECT_EQ(pf::trimmingLineBreaks("a\nb"), "a\nb");
  EXPECT_EQ(pf::trimmingLineBreaks("\tx\t"), "\tx\t");
  EXPECT_EQ(pf::lineBreakLengthAt("a\xE2\x80\xA8", 1), 3u);
  EXPECT_EQ(pf::lineBreakLengthAt("\xE2\x80", 0), 0u);
}

TEST(Unicode, ComposesAndLowerCasesFully) {
  EXPECT_EQ(pf::normalizedNFC("e\xCC\x81"), "\xC3\xA9");
  EXPECT_EQ(pf::normalizedNFC("plain"), "plain");
  EXPECT_TRUE(pf::canonicallyEquivalent("Cafe\xCC\x81", "Caf\xC3\xA9"));
  EXPECT_FALSE(pf::canonicallyEquivalent("Cafe", "Caf\xC3\xA9"));
  EXPECT_EQ(pf::lowercasedUnicode("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(pf::lowercasedUnicode("\xCE\xA3\xCE\x91"), "\xCF\x83\xCE\xB1");
  EXPECT_EQ(pf::normalizedNFC("\xFF"), "\xEF\xBF\xBD");
}

TEST(Hashing, AgreesWithEquality) {
  EXPECT_EQ(pf::hashFields(0.0, std::string("a")), pf::hashFields(-0.0, std::string("a")));
  EXPECT_NE(pf::hashFields(std::optional<int>{}), pf::hashFields(std::optional<int>{0}));
  EXPECT_EQ(pf::hashBytes(pf::Bytes{1, 2}), pf::hashBytes(pf::Bytes{1, 2}));
}

}  // namespace
