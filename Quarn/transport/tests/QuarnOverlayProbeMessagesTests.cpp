#include "Quarn/transport/QuarnOverlayProbeMessages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Quarn/transport/QuarnFramedConnection.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/Json.hpp"

namespace quarn {
namespace {

using platform::foundation::Bytes;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(QuarnOverlayProbeMessages, RequestWireForm) {
  auto frame = QuarnFramedConnection::makeFrame(QuarnOverlayProbeRequest().encoded());
  Bytes expected{0x00, 0x00, 0x00, 0x15};
  const auto json = text(R"({"protocolVersion":3})");
  expected.insert(expected.end(), json.begin(), json.end());
  EXPECT_EQ(frame, expected);
  EXPECT_EQ(QuarnOverlayProbeRequest::decode(text(R"({"extra":[1],"protocolVersion":99})")).protocolVersion, 99);
  for (const char* bad : {R"({})", R"({"protocolVersion":"3"})", R"({"protocolVersion":3.5})", "", "[3]", "{"}) {
    SCOPED_TRACE(bad);
    EXPECT_ANY_THROW((void)QuarnOverlayProbeRequest::decode(text(bad)));
  }
}

TEST(QuarnOverlayProbeMessages, ResponseRoundTripAndDecodingRules) {
  QuarnOverlayProbeResponse response{"Studio/Mac", DeviceType::mac,
                                     QuarnPeerAdvertisement(3, std::nullopt, std::string("key-1"), DeviceType::mac)};
  const auto bytes = response.encoded();
  const std::string written(bytes.begin(), bytes.end());
  EXPECT_EQ(written.rfind(R"({"name":"Studio\/Mac","deviceType":"mac","advertisement":{)", 0), 0u) << written;
  EXPECT_EQ(QuarnOverlayProbeResponse::decode(bytes), response);

  const std::string advertisement = R"({"protocolVersion":3,"directTransports":[],"metadata":{}})";
  auto decoded = QuarnOverlayProbeResponse::decode(
      text(R"({"deviceType":"watch","name":"n","advertisement":)" + advertisement + "}"));
  EXPECT_EQ(decoded.deviceType, DeviceType::unknown);
  struct Row {
    const char* name;
    std::string json;
  };
  const std::vector<Row> rows = {
      {"no advertisement", R"({"name":"n","deviceType":"mac"})"},
      {"no name", R"({"deviceType":"mac","advertisement":)" + advertisement + "}"},
      {"device type not a string", R"({"name":"n","deviceType":1,"advertisement":)" + advertisement + "}"},
      {"advertisement without transports", R"({"name":"n","deviceType":"mac","advertisement":{"protocolVersion":3,"metadata":{}}})"},
      {"empty payload", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_ANY_THROW((void)QuarnOverlayProbeResponse::decode(text(row.json)));
  }
}

}  // namespace
}  // namespace quarn
