#include <gtest/gtest.h>

#include "platform/foundation/Base64.hpp"
#include "platform/foundation/ByteCoding.hpp"
#include "platform/foundation/Utf8.hpp"
#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/Date.hpp"
#include "platform/foundation/PosixErrorCode.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/foundation/Uuid.hpp"

#include <cerrno>

using namespace platform::foundation;

TEST(UUIDTest, RoundTripsInEitherCaseAndWritesBothForms) {
  auto id = UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  EXPECT_EQ(id->lowercasedString(), "e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  EXPECT_EQ(UUID::parse(id->uuidString()), id);
  for (const char* bad : {"", "e621e1f8c36c495a93fc0c247a3e6e5f", "e621e1f8-c36c-495a-93fc-0c247a3e6e5", "g621e1f8-c36c-495a-93fc-0c247a3e6e5f",
                          "e621e1f8-c36c-495a-93fc_0c247a3e6e5f", " e621e1f8-c36c-495a-93fc-0c247a3e6e5f"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(UUID::parse(bad));
  }
}

TEST(UUIDTest, RandomIsVersionFourAndDistinct) {
  auto a = UUID::random(), b = UUID::random();
  EXPECT_NE(a, b);
  EXPECT_EQ(a.bytes()[6] >> 4, 4);
  EXPECT_EQ(a.bytes()[8] & 0xC0, 0x80);
}

TEST(Base64Test, KnownAnswersFromRFC4648) {
  struct Row { const char* plain; const char* encoded; } rows[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (auto& r : rows) {
    SCOPED_TRACE(r.plain);
    EXPECT_EQ(base64Encode(utf8Bytes(r.plain)), r.encoded);
    EXPECT_EQ(base64Decode(r.encoded), utf8Bytes(r.plain));
  }
}

TEST(Base64Test, StrictDecodingRefusesMalformedText) {
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zm9v\n", "Zm 9", "Zh==", "Zm9=Zm9v", "Zm-_", "=Zm9"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(base64Decode(bad));
  }
}

TEST(TextTest, TrimsUnicodeWhitespaceAndNewlinesOnly) {
  EXPECT_EQ(trimmingWhitespaceAndNewlines(" \t\r\n secret \n"), "secret");
  EXPECT_EQ(trimmingWhitespaceAndNewlines("\xC2\xA0" "a b" "\xE2\x80\xA8"), "a b");  // NBSP, LINE SEPARATOR
  EXPECT_EQ(trimmingWhitespaceAndNewlines("\xE3\x80\x80x\xC2\x85"), "x");              // ideographic space, NEL
  EXPECT_EQ(trimmingWhitespaceAndNewlines("   "), "");
  EXPECT_EQ(trimmingWhitespaceAndNewlines("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");  // zero-width space is not white space
  EXPECT_EQ(trimmingSpacesAndTabs(" \tall\n\t "), "all\n");
}

TEST(TextTest, EnvironmentSwitchParser) {
  struct Row { std::optional<std::string_view> in; std::optional<bool> out; } rows[] = {
      {"1", true}, {" TRUE ", true}, {"yes", true}, {"On\n", true}, {"0", false}, {"False", false},
      {"no", false}, {"OFF", false}, {"2", std::nullopt}, {"", std::nullopt}, {std::nullopt, std::nullopt}};
  for (auto& r : rows) {
    SCOPED_TRACE(r.in.value_or("<unset>"));
    EXPECT_EQ(parseEnvironmentSwitch(r.in), r.out);
  }
}

TEST(DateTest, EpochsAndMilliseconds) {
  auto d = Date::fromMillisecondsSince1970(978307200123);
  EXPECT_NEAR(d.timeIntervalSinceReferenceDate(), 0.123, 1e-6);
  EXPECT_EQ(d.millisecondsSince1970(), 978307200123);
  EXPECT_EQ(Date::fromTimeIntervalSinceReferenceDate(0).timeIntervalSince1970(), 978307200.0);
  EXPECT_EQ(Date::fromTimeIntervalSince1970(1e300).millisecondsSince1970(), INT64_MAX);
}

TEST(PosixErrorCodeTest, DarwinNumbersAndLinuxConversion) {
  EXPECT_EQ(static_cast<int>(PosixErrorCode::econnreset), 54);
  EXPECT_EQ(static_cast<int>(PosixErrorCode::etimedout), 60);
  EXPECT_EQ(static_cast<int>(PosixErrorCode::ecanceled), 89);
  EXPECT_EQ(posixErrorCodeFromErrno(ECONNRESET), PosixErrorCode::econnreset);
  EXPECT_EQ(posixErrorCodeFromErrno(ECONNREFUSED), PosixErrorCode::econnrefused);
  EXPECT_EQ(posixErrorCodeFromErrno(ETIMEDOUT), PosixErrorCode::etimedout);
  EXPECT_EQ(posixErrorCodeFromRawValue(61), PosixErrorCode::econnrefused);
  EXPECT_FALSE(posixErrorCodeFromRawValue(0));
  EXPECT_FALSE(posixErrorCodeFromRawValue(107));
  EXPECT_EQ(symbolicName(PosixErrorCode::epipe), "EPIPE");
  PosixError e = PosixError::fromErrno(ECONNREFUSED);
  EXPECT_EQ(e.code(), 61);
  EXPECT_EQ(e.domain(), "NSPOSIXErrorDomain");
  EXPECT_EQ(e.description(), "Connection refused");
}

TEST(ByteCodingTest, EndianRoundTripAndBoundsChecked) {
  ByteWriter w;
  w.u16le(0x0102);
  w.u32be(0x03040506);
  w.u64le(0x0708090A0B0C0D0Eull);
  w.f32le(1.5f);
  Bytes expected = {0x02, 0x01, 0x03, 0x04, 0x05, 0x06, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A, 0x09, 0x08, 0x07, 0x00, 0x00, 0xC0, 0x3F};
  EXPECT_EQ(w.data(), expected);
  ByteReader r(w.data());
  EXPECT_EQ(r.u16le(), 0x0102);
  EXPECT_EQ(r.u32be(), 0x03040506u);
  EXPECT_EQ(r.u64le(), 0x0708090A0B0C0D0Eull);
  EXPECT_EQ(r.f32le(), 1.5f);
  EXPECT_TRUE(r.atEnd());
  EXPECT_THROW((void)r.u8(), ByteReader::OutOfBounds);
  ByteReader r2(w.data());
  EXPECT_THROW((void)r2.bytes(19), ByteReader::OutOfBounds);
  EXPECT_EQ(r2.offset(), 0u);
}

TEST(ByteCodingTest, FixedWriterFillsTheRegionAndRefusesWhatDoesNotFit) {
  std::uint8_t region[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  FixedByteWriter w(region);
  w.u8(0x01);
  w.u16le(0x0302);
  w.f32le(1.5f);
  EXPECT_EQ(w.offset(), 7u);
  EXPECT_THROW(w.u16le(0xFFFF), ByteReader::OutOfBounds);
  EXPECT_EQ(w.offset(), 7u);
  const std::uint8_t expected[8] = {0x01, 0x02, 0x03, 0x00, 0x00, 0xC0, 0x3F, 0xEE};
  EXPECT_TRUE(std::equal(std::begin(region), std::end(region), std::begin(expected)));
}

TEST(BytesTest, HexAndUtf8Validation) {
  EXPECT_EQ(hexLower(Bytes{0x00, 0xAB, 0xFF}), "00abff");
  EXPECT_EQ(parseHex("00ABff"), (Bytes{0x00, 0xAB, 0xFF}));
  EXPECT_FALSE(parseHex("abc"));
  EXPECT_FALSE(parseHex("zz"));
  EXPECT_TRUE(isValidUtf8("h\xC3\xA9llo"));
  EXPECT_FALSE(isValidUtf8("\xC0\xAF"));      // overlong
  EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));  // surrogate
  EXPECT_FALSE(isValidUtf8("\xE2\x82"));      // truncated
}
