#include "tavrin-wire/ControlMessage.hpp"

#include <gtest/gtest.h>

#include <set>

#include "platform/foundation/Json.hpp"
#include "tavrin-wire/tests/PythonScript.hpp"

namespace tavrin::wire {
namespace {

namespace pf = platform::foundation;

pf::Bytes hexBytes(const std::string& hex) { return pf::parseHex(hex).value(); }

TEST(ControlMessageTest, MatchesEveryCaseOfTheIndependentEncoder) {
  const auto manifest = pf::parseJson(testing::runPythonScript("frame_fixtures.py"));
  std::size_t checked = 0;
  for (const auto& item : manifest.at("cases")) {
    const auto name = item.at("name").get<std::string>();
    SCOPED_TRACE(name);
    const auto data = hexBytes(item.at("bytes").get<std::string>());
    if (item.contains("frames")) {
      std::int64_t offset = 0;
      for (const auto& expected : item.at("frames")) {
        auto result = ControlMessage::deserialize(data, offset);
        const auto* ok = result.success();
        ASSERT_NE(ok, nullptr);
        EXPECT_EQ(rawValue(ok->message.type), expected.at("kind").get<int>());
        EXPECT_EQ(ok->message.payload, hexBytes(expected.at("payload").get<std::string>()));
        offset += static_cast<std::int64_t>(ok->bytesConsumed);
      }
      EXPECT_EQ(static_cast<std::size_t>(offset), data.size());
      EXPECT_TRUE(ControlMessage::deserialize(data, offset).needsMoreData());
      ++checked;
      continue;
    }
    const auto result = ControlMessage::deserialize(data, pf::asInteger<std::int64_t>(item.at("offset"), "offset"));
    const auto expect = item.at("expect").get<std::string>();
    if (expect == "success") {
      const auto* ok = result.success();
      ASSERT_NE(ok, nullptr);
      EXPECT_EQ(rawValue(ok->message.type), item.at("kind").get<int>());
      EXPECT_EQ(ok->message.payload, hexBytes(item.at("payload").get<std::string>()));
      EXPECT_EQ(ok->bytesConsumed, item.at("consumed").get<std::size_t>());
    } else if (expect == "needMoreData") {
      EXPECT_TRUE(result.needsMoreData());
    } else {
      const auto* bad = result.invalidFrame();
      ASSERT_NE(bad, nullptr);
      EXPECT_EQ(bad->reason, item.at("reason").get<std::string>());
    }
    ++checked;
  }
  EXPECT_GT(checked, 256u + 89u * 4u);
}

TEST(ControlMessageTest, CatalogueHas89KindsInDeclarationOrder) {
  const auto kinds = allControlMessageTypes();
  ASSERT_EQ(kinds.size(), 89u);
  EXPECT_EQ(kinds.front(), ControlMessageType::sessionBootstrapRequest);
  EXPECT_EQ(kinds.back(), ControlMessageType::error);
  // The quality-test kinds are declared after desktopCursorPresentationChange.
  auto position = [&](ControlMessageType t) { return std::find(kinds.begin(), kinds.end(), t) - kinds.begin(); };
  EXPECT_EQ(position(ControlMessageType::qualityTestRequest), position(ControlMessageType::desktopCursorPresentationChange) + 1);
  std::set<std::string_view> names;
  int known = 0;
  for (int byte = 0; byte < 256; ++byte) {
    auto type = controlMessageTypeFromRawValue(static_cast<std::uint8_t>(byte));
    EXPECT_EQ(type.has_value(), isControlMessageTypeByte(static_cast<std::uint8_t>(byte)));
    if (!type) continue;
    ++known;
    EXPECT_EQ(rawValue(*type), byte);
    names.insert(caseName(*type));
  }
  EXPECT_EQ(known, 89);
  EXPECT_EQ(names.size(), 89u);
  EXPECT_EQ(caseName(ControlMessageType::hostWallpaper), "hostWallpaper");
  EXPECT_EQ(payloadLimit(ControlMessageType::hostWallpaper), 100'663'296u);
  EXPECT_EQ(payloadLimit(ControlMessageType::appListProgress), 33'554'432u);
  EXPECT_EQ(payloadLimit(ControlMessageType::hostHardwareIcon), 4'194'304u);
  EXPECT_EQ(payloadLimit(ControlMessageType::inputEvent), 8'388'608u);
  EXPECT_EQ(TavrinControlMessageLimits::maxFrameBytes, 100'663'301u);
  EXPECT_EQ(TavrinControlMessageLimits::maxReceiveBufferBytes, 101'711'877u);
  EXPECT_EQ(TavrinControlMessageLimits::maxGeneratedHostWallpaperBytes, 67'108'864u);
}

TEST(ControlMessageTest, TypeTravelsAsItsByteInJson) {
  EXPECT_EQ(pf::encodeJson(toJson(ControlMessageType::error)), "255");
  EXPECT_EQ(controlMessageTypeFromJson(pf::parseJson("4")), ControlMessageType::ping);
  EXPECT_EQ(controlMessageTypeFromJson(pf::parseJson("4.0")), ControlMessageType::ping);
  for (const char* bad : {"0", "38", "256", "-1", "4.5", "\"ping\"", "null"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW((void)controlMessageTypeFromJson(pf::parseJson(bad)), pf::JsonDecodingError);
  }
}

TEST(ControlMessageTest, SerializesHeaderThenPayloadAndParsesBack) {
  ControlMessage message(ControlMessageType::windowList, pf::utf8Bytes("{\"windows\":[]}"));
  const auto frame = message.serialize();
  ASSERT_EQ(frame.size(), 5 + message.payload.size());
  EXPECT_EQ(frame[0], 0x21);
  EXPECT_EQ(frame[1], message.payload.size());
  EXPECT_EQ(frame[2], 0);
  auto result = ControlMessage::deserialize(frame);
  ASSERT_NE(result.success(), nullptr);
  EXPECT_EQ(result.success()->message, message);
  EXPECT_EQ(result.success()->bytesConsumed, frame.size());

  // No cap is tested when sending: an oversized payload is framed and the receiver refuses it.
  ControlMessage big(ControlMessageType::hostHardwareIcon, pf::Bytes(4'194'305, 0x41));
  auto refused = ControlMessage::deserialize(big.serialize());
  ASSERT_NE(refused.invalidFrame(), nullptr);
  EXPECT_EQ(refused.invalidFrame()->reason, "Control payload exceeds limit for hostHardwareIcon: 4194305 > 4194304");
}

TEST(ControlMessageTest, RefusesToFrameAPayloadBeyondTheLengthField) {
  EXPECT_NO_THROW((void)ControlFrameHeader::encode(ControlMessageType::ping, 0xFFFFFFFFull));
  const auto header = ControlFrameHeader::encode(ControlMessageType::ping, 0xFFFFFFFFull);
  EXPECT_EQ(header, (std::array<std::uint8_t, 5>{0x04, 0xFF, 0xFF, 0xFF, 0xFF}));
  try {
    (void)ControlFrameHeader::encode(ControlMessageType::hostWallpaper, 0x100000000ull);
    FAIL() << "a 2^32-byte payload was framed";
  } catch (const ControlMessageFramingError& error) {
    EXPECT_EQ(error.description(), "Control payload of 4294967296 bytes does not fit the 32-bit length field.");
  }
}

TEST(ControlMessageTest, PingWithLengthZeroIsOneFiveByteFrame) {
  const pf::Bytes ping{0x04, 0, 0, 0, 0};
  auto result = ControlMessage::deserialize(ping);
  ASSERT_NE(result.success(), nullptr);
  EXPECT_EQ(result.success()->message, ControlMessage(ControlMessageType::ping));
  EXPECT_EQ(result.success()->bytesConsumed, 5u);
}

TEST(ControlMessageTest, HasAJsonFormOfTypeAndBase64Payload) {
  ControlMessage message(ControlMessageType::featureEnvelope, pf::Bytes{1, 2, 3});
  EXPECT_EQ(pf::encodeJson(message.toJson()), R"({"type":224,"payload":"AQID"})");
  EXPECT_EQ(ControlMessage::fromJson(message.toJson()), message);
  for (const char* bad : {R"({"type":224})", R"({"payload":"AQID"})", R"({"type":224,"payload":"AQI"})",
                          R"({"type":6,"payload":""})"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW((void)ControlMessage::fromJson(pf::parseJson(bad)), pf::JsonDecodingError);
  }
}

struct Probe {
  std::int64_t value = 0;
  [[nodiscard]] Json toJson() const {
    Json j = Json::object();
    j["value"] = value;
    return j;
  }
  [[nodiscard]] static Probe fromJson(const Json& json) { return {pf::requireInteger<std::int64_t>(json, "value")}; }
};

TEST(ControlMessageTest, CodesBodiesAsCompactJson) {
  auto message = ControlMessage::withContent(ControlMessageType::ping, Probe{-7});
  EXPECT_EQ(pf::bytesToString(message.payload), R"({"value":-7})");
  EXPECT_EQ(message.decode<Probe>().value, -7);
  EXPECT_THROW((void)ControlMessage(ControlMessageType::ping).decode<Probe>(), pf::JsonDecodingError);
  EXPECT_THROW((void)ControlMessage(ControlMessageType::ping, pf::utf8Bytes("{\"value\":1.5}")).decode<Probe>(),
               pf::JsonDecodingError);
}

}  // namespace
}  // namespace tavrin::wire
