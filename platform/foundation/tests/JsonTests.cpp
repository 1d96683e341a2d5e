#include <gtest/gtest.h>

#include "platform/foundation/Json.hpp"

using namespace platform::foundation;

TEST(JsonTest, WritesOptionalFieldsOnlyWhenPresentAndKeepsOrder) {
  Json j = Json::object();
  j["z"] = 1;
  putOptional(j, "absent", std::optional<std::string>{});
  putOptional(j, "a", std::optional<std::string>{"x/y"});
  EXPECT_EQ(encodeJson(j), R"({"z":1,"a":"x/y"})");
  EXPECT_EQ(encodeJson(j, {.sortedKeys = true}), R"({"a":"x/y","z":1})");
  EXPECT_EQ(encodeJson(j, {.sortedKeys = true, .escapeSlashes = true}), R"({"a":"x\/y","z":1})");
}

TEST(JsonTest, StrictAndLenientReaders) {
  Json j = parseJson(R"({"s":"v","n":null,"i":300,"neg":-1,"b":true,"d":"AQI=","u":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f"})");
  EXPECT_EQ(requireString(j, "s"), "v");
  EXPECT_THROW((void)requireString(j, "n"), JsonDecodingError);
  EXPECT_THROW((void)requireString(j, "missing"), JsonDecodingError);
  EXPECT_THROW((void)requireString(j, "i"), JsonDecodingError);
  EXPECT_FALSE(optionalString(j, "n"));
  EXPECT_FALSE(optionalString(j, "missing"));
  EXPECT_THROW((void)optionalString(j, "b"), JsonDecodingError);
  EXPECT_EQ(requireInteger<std::uint16_t>(j, "i"), 300);
  EXPECT_THROW((void)requireInteger<std::uint8_t>(j, "i"), JsonDecodingError);
  EXPECT_THROW((void)requireInteger<std::uint32_t>(j, "neg"), JsonDecodingError);
  EXPECT_EQ(requireBytes(j, "d"), (Bytes{1, 2}));
  EXPECT_EQ(requireUUID(j, "u").uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  EXPECT_THROW((void)parseJson("{"), JsonDecodingError);
  Json floats = parseJson(R"({"whole":3.0,"half":2.5,"huge":1e30,"tiny":-1e30})");
  EXPECT_EQ(requireInteger<std::int32_t>(floats, "whole"), 3);
  for (const char* key : {"half", "huge", "tiny"}) EXPECT_THROW((void)requireInteger<std::int64_t>(floats, key), JsonDecodingError) << key;
  EXPECT_THROW((void)requireString(Json::array(), "s"), JsonDecodingError);
}

TEST(JsonTest, DatesUseTheRecordEpoch) {
  auto d = Date::fromTimeIntervalSince1970(978307260.5);
  EXPECT_EQ(jsonDate2001(d).get<double>(), 60.5);
  EXPECT_EQ(jsonDateMillis1970(d).get<std::int64_t>(), 978307260500);
  Json j = {{"at", 60.5}};
  EXPECT_EQ(requireDate2001(j, "at"), d);
}

TEST(JsonTest, CompactTextIsTheLibrarysOwn) {
  const std::string invalidUtf8 = "a\xC3(b\xFF";
  const Json values[] = {
      Json::object(),
      Json::array(),
      Json::object({{"text", "plain ASCII / with slash"},
                    {"quote", "say \"hi\"\\"},
                    {"control", std::string("tab\there\nnul") + '\0' + "\x1F\x7F"},
                    {"utf8", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
                    {"invalid", invalidUtf8},
                    {"k\xC3\xA9y \"q\"", 1}}),
      Json::array({0, -1, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max(), 0.1,
                   -2.5e-300, 1e21, 3.0, true, false, nullptr, Json::array({Json::object({{"a", Json::array()}})})}),
      Json("only a string"),
      Json(42),
      Json::binary({1, 2, 3}),
  };
  for (const auto& value : values) {
    const auto expected = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    SCOPED_TRACE(expected);
    EXPECT_EQ(encodeJson(value), expected);
  }
}

// The plain-text check reads sixteen bytes at a time: a character that needs
// escaping (or a non-ASCII byte) is found at every position of strings on
// both sides of the block size, in the text and in the bytes form alike.
TEST(JsonTest, EveryCharacterNeedingEscapeIsFoundAtEveryPosition) {
  for (std::size_t length = 1; length <= 40; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (char special : {'"', '\\', '\n', '\x01', '\x1F', '\x7F', '\xC3', '\xFF'}) {
        std::string text(length, 'a');
        text[at] = special;
        const Json value = Json::object({{"k", text}});
        const auto expected = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        SCOPED_TRACE(expected);
        ASSERT_EQ(encodeJson(value), expected);
        ASSERT_EQ(encodeJsonBytes(value), utf8Bytes(expected));
      }
    }
  }
  const Json large = Json::object({{"b", std::string(100'000, 'x') + "/"}, {"a", 1}});
  EXPECT_EQ(encodeJsonBytes(large), utf8Bytes(encodeJson(large)));
  EXPECT_EQ(encodeJsonBytes(large, {.escapeSlashes = true}), utf8Bytes(encodeJson(large, {.escapeSlashes = true})));
  EXPECT_EQ(encodeJsonBytes(large, {.sortedKeys = true}), utf8Bytes(encodeJson(large, {.sortedKeys = true})));
}

// A parsed object answers as one built member by member would: a repeated key
// keeps its first place and its last value, at every size and depth, and the
// object stays usable for lookups, inserts and erases afterwards.
TEST(JsonTest, ParsedObjectsKeepOrderAndTheLastOfARepeatedKey) {
  struct Case {
    std::size_t members;
    std::size_t repeatEvery;  // 0: no key repeats
  };
  for (const Case c : {Case{0, 0}, Case{3, 2}, Case{8, 3}, Case{9, 4}, Case{100, 0}, Case{5000, 7}}) {
    std::string text = "{";
    Json expected = Json::object();
    for (std::size_t i = 0; i < c.members; ++i) {
      const std::size_t id = c.repeatEvery && i % c.repeatEvery == 0 ? i / 3 : i;
      const std::string key = "key" + std::to_string(id);
      text +=
          (i ? "," : "") + ("\"" + key + "\":{\"at\":" + std::to_string(i) + ",\"inner\":[" + std::to_string(i) + "]}");
      expected[key] = Json{{"at", i}, {"inner", Json::array({i})}};
    }
    text += "}";
    SCOPED_TRACE(text.substr(0, 80));
    Json parsed = parseJson(text);
    ASSERT_EQ(encodeJson(parsed), encodeJson(expected));
    for (const auto& [key, value] : expected.items()) EXPECT_EQ(parsed.at(key), value) << key;
    EXPECT_FALSE(parsed.contains("missing"));
    parsed["added"] = 1;
    EXPECT_EQ(parsed.at("added"), 1);
    if (c.members > 0) {
      parsed.erase("key1");
      EXPECT_FALSE(parsed.contains("key1"));
      EXPECT_EQ(parsed.at("added"), 1);
    }
  }
  EXPECT_EQ(encodeJson(parseJson(R"([{"a":1,"a":2},{"b":{"c":1,"c":[]}}])")), R"([{"a":2},{"b":{"c":[]}}])");
  for (const char* bad : {"{\"a\":1,}", "{\"a\"}", "[1,2", "{} x", "{\"a\":1 \"b\":2}"})
    EXPECT_THROW((void)parseJson(bad), JsonDecodingError) << bad;
}
