#include "quarn-networking/QuarnTXTRecord.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using platform::foundation::Bytes;
using quarn::networking::QuarnTXTRecord;
using quarn::networking::QuarnTXTRecordError;
using Entry = QuarnTXTRecord::Entry;
using Case = QuarnTXTRecordError::Case;

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// "k007": four-byte keys that differ for 0...999.
std::string numberedKey(int i) {
  std::string digits = std::to_string(i);
  return "k" + std::string(3 - std::min<std::size_t>(3, digits.size()), '0') + digits;
}

// Runs `body`, expecting exactly this error and text.
void expectError(const std::function<void()>& body, const QuarnTXTRecordError& expected) {
  try {
    body();
    ADD_FAILURE() << "no error; expected " << expected.description();
  } catch (const QuarnTXTRecordError& error) {
    EXPECT_EQ(error, expected);
    EXPECT_EQ(error.description(), expected.description());
  }
}

TEST(QuarnTXTRecordErrorTest, TextsAreFixed) {
  struct Row {
    QuarnTXTRecordError error;
    const char* text;
  };
  const Row rows[] = {
      {QuarnTXTRecordError::recordTooLarge(65536), "DNS-SD TXT record exceeds the Quarn limit (65536 bytes)."},
      {QuarnTXTRecordError::tooManyEntries(257), "DNS-SD TXT record contains too many entries (257)."},
      {QuarnTXTRecordError::itemTooLarge(256), "DNS-SD TXT item exceeds 255 bytes (256 bytes)."},
      {QuarnTXTRecordError::duplicateKey("key"), "DNS-SD TXT record repeats key 'key'."},
      {QuarnTXTRecordError::emptyItem(), "DNS-SD TXT record contains an empty item."},
      {QuarnTXTRecordError::emptyKey(), "DNS-SD TXT record contains an empty key."},
      {QuarnTXTRecordError::invalidKeyEncoding(), "DNS-SD TXT key is not printable ASCII or contains '='."},
      {QuarnTXTRecordError::truncatedItem(), "DNS-SD TXT item is truncated."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(row.error.description(), row.text);
    EXPECT_EQ(row.error.domain(), "QuarnNetworking.QuarnTXTRecordError");
  }
  EXPECT_NE(QuarnTXTRecordError::itemTooLarge(255), QuarnTXTRecordError::itemTooLarge(256));
  EXPECT_NE(QuarnTXTRecordError::recordTooLarge(7), QuarnTXTRecordError::tooManyEntries(7));
}

TEST(QuarnTXTRecordEntryTest, KeyAndItemRules) {
  struct Row {
    const char* name;
    std::string key;
    std::optional<Bytes> value;
    std::optional<QuarnTXTRecordError> error;
  };
  const Row rows[] = {
      {"one letter", "a", std::nullopt, std::nullopt},
      {"space inside", "my key", bytes("v"), std::nullopt},
      {"254-byte key alone", std::string(254, 'k'), std::nullopt, std::nullopt},
      {"255-byte key alone", std::string(255, 'k'), std::nullopt, QuarnTXTRecordError::itemTooLarge(255)},
      {"item of 255", "k", Bytes(253, 'v'), std::nullopt},
      {"item of 256", "k", Bytes(254, 'v'), QuarnTXTRecordError::itemTooLarge(256)},
      {"empty key", "", bytes("v"), QuarnTXTRecordError::emptyKey()},
      {"tab", "a\tb", std::nullopt, QuarnTXTRecordError::invalidKeyEncoding()},
      {"DEL", "a\x7f", std::nullopt, QuarnTXTRecordError::invalidKeyEncoding()},
      {"equals", "a=b", std::nullopt, QuarnTXTRecordError::invalidKeyEncoding()},
      {"non-ASCII", "caf\xC3\xA9", std::nullopt, QuarnTXTRecordError::invalidKeyEncoding()},
      {"too long before bad byte", std::string(300, '\t'), std::nullopt, QuarnTXTRecordError::itemTooLarge(300)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.error) {
      expectError([&] { Entry(row.key, row.value); }, *row.error);
    } else {
      Entry entry(row.key, row.value);
      EXPECT_EQ(entry.key(), row.key);
      EXPECT_EQ(entry.value(), row.value);
    }
  }
}

TEST(QuarnTXTRecordTest, EncodesItemsWithLengthBytes) {
  struct Row {
    const char* name;
    std::vector<Entry> entries;
    Bytes wire;
  };
  const Row rows[] = {
      {"no entries", {}, {}},
      {"boolean attribute", {Entry("a", std::nullopt)}, {0x01, 'a'}},
      {"empty value", {Entry("a", Bytes{})}, {0x02, 'a', '='}},
      {"two items in order",
       {Entry::fromString("proto", "1"), Entry("flag", std::nullopt)},
       {0x07, 'p', 'r', 'o', 't', 'o', '=', '1', 0x04, 'f', 'l', 'a', 'g'}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    QuarnTXTRecord record(row.entries);
    EXPECT_EQ(record.encodedData(), row.wire);
    EXPECT_EQ(QuarnTXTRecord::decode(row.wire), record);
  }
}

TEST(QuarnTXTRecordTest, RecordChecksCountThenDuplicatesThenSize) {
  std::vector<Entry> tooMany;
  for (int i = 0; i < 257; ++i) tooMany.push_back(Entry::fromString("k" + std::to_string(i % 3), "v"));
  expectError([&] { QuarnTXTRecord{tooMany}; }, QuarnTXTRecordError::tooManyEntries(257));

  expectError([] { QuarnTXTRecord({Entry("Key", std::nullopt), Entry("key", bytes("x"))}); },
              QuarnTXTRecordError::duplicateKey("key"));

  // 256 items of 256 encoded bytes each: the limit is crossed at the 256th.
  std::vector<Entry> big;
  for (int i = 0; i < 256; ++i) {
    big.emplace_back(numberedKey(i), Bytes(250, 'v'));
  }
  expectError([&] { QuarnTXTRecord{big}; }, QuarnTXTRecordError::recordTooLarge(256 * 256));
  big.pop_back();
  EXPECT_EQ(QuarnTXTRecord(big).encodedData().size(), 255u * 256u);
}

TEST(QuarnTXTRecordTest, DictionaryIsSortedAndRefusesCaseTwins) {
  auto record = QuarnTXTRecord::fromDictionary({{"b", "2"}, {"C", "3"}, {"a", ""}});
  std::vector<std::string> keys;
  for (const auto& entry : record.entries()) keys.push_back(entry.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"C", "a", "b"}));
  EXPECT_EQ(record.entries()[1].value(), Bytes{});

  // "A" sorts before "a", so the later key is the one reported.
  expectError([] { (void)QuarnTXTRecord::fromDictionary({{"a", "1"}, {"A", "2"}}); },
              QuarnTXTRecordError::duplicateKey("a"));
  // Key rules run while the entries are built, before duplicates are looked for.
  expectError([] { (void)QuarnTXTRecord::fromDictionary({{"a", "1"}, {"A", "2"}, {"=x", "3"}}); },
              QuarnTXTRecordError::invalidKeyEncoding());
}

TEST(QuarnTXTRecordTest, DecoderRefusesMalformedInput) {
  struct Row {
    const char* name;
    Bytes wire;
    std::int64_t maxBytes;
    std::int64_t maxEntries;
    QuarnTXTRecordError error;
  };
  Bytes item255(256, 'k');
  item255[0] = 255;
  const Row rows[] = {
      {"zero length byte", {0x00}, 65535, 256, QuarnTXTRecordError::emptyItem()},
      {"truncated", {0x05, 'a', 'b'}, 65535, 256, QuarnTXTRecordError::truncatedItem()},
      {"starts with equals", {0x02, '=', 'v'}, 65535, 256, QuarnTXTRecordError::emptyKey()},
      {"255-byte item without equals", item255, 65535, 256, QuarnTXTRecordError::itemTooLarge(255)},
      {"non-ASCII key", {0x03, 0xC3, 0xA9, '='}, 65535, 256, QuarnTXTRecordError::invalidKeyEncoding()},
      {"control byte in key", {0x02, 'a', 0x01}, 65535, 256, QuarnTXTRecordError::invalidKeyEncoding()},
      {"case-insensitive repeat", {0x01, 'A', 0x03, 'a', '=', '1'}, 65535, 256, QuarnTXTRecordError::duplicateKey("a")},
      {"third item over a limit of two", {0x01, 'a', 0x01, 'b', 0x01, 'c'}, 65535, 2,
       QuarnTXTRecordError::tooManyEntries(3)},
      {"any item over a limit of zero", {0x01, 'a'}, 65535, 0, QuarnTXTRecordError::tooManyEntries(1)},
      {"count checked before the length byte", {0x01, 'a', 0x00}, 65535, 1, QuarnTXTRecordError::tooManyEntries(2)},
      {"negative byte limit", {0x01, 'a'}, -1, 256, QuarnTXTRecordError::recordTooLarge(2)},
      {"over the byte limit", {0x01, 'a', 0x01, 'b'}, 3, 256, QuarnTXTRecordError::recordTooLarge(4)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    expectError([&] { (void)QuarnTXTRecord::decode(row.wire, row.maxBytes, row.maxEntries); }, row.error);
  }
}

TEST(QuarnTXTRecordTest, DecoderSplitsAtTheFirstEquals) {
  auto record = QuarnTXTRecord::decode(Bytes{0x05, 'a', '=', 'b', '=', 'c', 0x01, 'f'});
  ASSERT_EQ(record.entries().size(), 2u);
  EXPECT_EQ(record.entries()[0].key(), "a");
  EXPECT_EQ(record.entries()[0].value(), bytes("b=c"));
  EXPECT_EQ(record.entries()[1].key(), "f");
  EXPECT_FALSE(record.entries()[1].value().has_value());
  EXPECT_TRUE(QuarnTXTRecord::decode(Bytes{}).entries().empty());
}

TEST(QuarnTXTRecordTest, DecodedRecordOverTheLimitsFailsToEncode) {
  // 300 items of 256 bytes: only a decoder given larger limits accepts it.
  Bytes wire;
  for (int i = 0; i < 300; ++i) {
    auto key = numberedKey(i);
    wire.push_back(255);
    wire.insert(wire.end(), key.begin(), key.end());
    wire.push_back('=');
    wire.insert(wire.end(), 250, 'v');
  }
  expectError([&] { (void)QuarnTXTRecord::decode(wire); }, QuarnTXTRecordError::recordTooLarge(300 * 256));
  auto record = QuarnTXTRecord::decode(wire, 1 << 20, 1000);
  EXPECT_EQ(record.entries().size(), 300u);
  expectError([&] { (void)record.encodedData(); }, QuarnTXTRecordError::recordTooLarge(256 * 256));
}

TEST(QuarnTXTRecordTest, StringDictionarySkipsFlagsAndInvalidUtf8) {
  QuarnTXTRecord record({Entry("flag", std::nullopt), Entry::fromString("name", "Mac"), Entry("bin", Bytes{0xFF})});
  EXPECT_EQ(record.stringDictionary(), (std::map<std::string, std::string>{{"name", "Mac"}}));
}

TEST(QuarnTXTRecordTest, EqualityAndHashFollowEntriesInOrder) {
  QuarnTXTRecord ab({Entry::fromString("a", "1"), Entry::fromString("b", "2")});
  QuarnTXTRecord ba({Entry::fromString("b", "2"), Entry::fromString("a", "1")});
  QuarnTXTRecord flag({Entry("a", std::nullopt)});
  QuarnTXTRecord emptyValue({Entry("a", Bytes{})});
  EXPECT_NE(ab, ba);
  EXPECT_NE(flag, emptyValue);
  EXPECT_EQ(ab, QuarnTXTRecord::decode(ab.encodedData()));
  std::hash<QuarnTXTRecord> hash;
  EXPECT_EQ(hash(ab), hash(QuarnTXTRecord::decode(ab.encodedData())));
  EXPECT_NE(hash(flag), hash(emptyValue));
}

}  // namespace
