#include "platform/foundation/Json.hpp"
#include "quarn-networking/QuarnNetworkEndpoint.hpp"

#include <gtest/gtest.h>

namespace {

using platform::foundation::Json;
using platform::foundation::JsonDecodingError;
using quarn::networking::QuarnNetworkEndpoint;
using quarn::networking::QuarnNetworkHost;

TEST(QuarnNetworkEndpointTest, JsonHasOneKeyNamingTheCase) {
  struct Row {
    const char* name;
    QuarnNetworkEndpoint endpoint;
    const char* json;
  };
  const Row rows[] = {
      {"host and port", QuarnNetworkEndpoint::makeHostPort(QuarnNetworkHost{"10.1.2.3"}, 9),
       R"({"hostPort":{"host":"10.1.2.3","port":9}})"},
      {"service without interface", QuarnNetworkEndpoint::makeService("Mac", "_quarn._tcp", "local"),
       R"({"service":{"name":"Mac","type":"_quarn._tcp","domain":"local"}})"},
      {"service with interface", QuarnNetworkEndpoint::makeService("Mac", "_quarn._tcp", "local", "en0"),
       R"({"service":{"name":"Mac","type":"_quarn._tcp","domain":"local","interfaceName":"en0"}})"},
      {"opaque", QuarnNetworkEndpoint::makeOpaque("unix:/tmp/s"), R"({"opaque":{"description":"unix:/tmp/s"}})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.endpoint.toJson().dump(), row.json);
    EXPECT_EQ(QuarnNetworkEndpoint::fromJson(Json::parse(row.json)), row.endpoint);
  }
}

TEST(QuarnNetworkEndpointTest, DecodingRefusesBadObjects) {
  struct Row {
    const char* json;
    const char* error;  // nullptr: any decoding error
  };
  const Row rows[] = {
      {R"({"hostPort":{"host":"a","port":1},"opaque":{"description":"x"}})",
       "Invalid number of keys found, expected one."},
      {R"({})", "Invalid number of keys found, expected one."},
      {R"({"unknown":{}})", "Invalid number of keys found, expected one."},
      {R"({"hostPort":{"host":"a","port":65536}})", nullptr},
      {R"({"hostPort":{"host":"a","port":-1}})", nullptr},
      {R"({"hostPort":{"host":"a"}})", nullptr},
      {R"({"hostPort":{"host":7,"port":1}})", nullptr},
      {R"({"service":{"name":"n","type":"t"}})", nullptr},
      {R"({"opaque":null})", nullptr},
      {R"("hostPort")", nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.json);
    try {
      (void)QuarnNetworkEndpoint::fromJson(Json::parse(row.json));
      ADD_FAILURE() << "decoded";
    } catch (const JsonDecodingError& error) {
      if (row.error) {
        EXPECT_EQ(error.description(), row.error);
      }
    }
  }
  // Keys that name no case are ignored next to exactly one that does.
  EXPECT_EQ(QuarnNetworkEndpoint::fromJson(Json::parse(R"({"opaque":{"description":"d"},"extra":1})")),
            QuarnNetworkEndpoint::makeOpaque("d"));
}

TEST(QuarnNetworkEndpointTest, TextForm) {
  struct Row {
    QuarnNetworkEndpoint endpoint;
    const char* text;
  };
  const Row rows[] = {
      {QuarnNetworkEndpoint::makeHostPort(QuarnNetworkHost{"10.0.0.2"}, 22), "10.0.0.2:22"},
      {QuarnNetworkEndpoint::makeHostPort(QuarnNetworkHost{"fe80::1%en0"}, 9), "[fe80::1%en0]:9"},
      {QuarnNetworkEndpoint::makeHostPort(QuarnNetworkHost{"::1"}, 80), "[::1]:80"},
      {QuarnNetworkEndpoint::makeHostPort(QuarnNetworkHost{"[::1]"}, 80), "[::1]:80"},
      {QuarnNetworkEndpoint::makeService("printer", "_ipp._tcp", "local.", "en0"), "printer._ipp._tcp.local.%en0"},
      {QuarnNetworkEndpoint::makeService("", "_ipp._tcp", "local.", "en0"), "_ipp._tcp.local.%en0"},
      {QuarnNetworkEndpoint::makeService("printer", "_ipp._tcp", "local.", ""), "printer._ipp._tcp.local."},
      {QuarnNetworkEndpoint::makeOpaque("whatever it was"), "whatever it was"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(row.endpoint.description(), row.text);
  }
}

TEST(QuarnNetworkEndpointTest, EqualityAndHashCoverCaseAndFields) {
  auto a = QuarnNetworkEndpoint::makeService("n", "t", "d");
  auto b = QuarnNetworkEndpoint::makeService("n", "t", "d", "en0");
  auto c = QuarnNetworkEndpoint::makeOpaque("n");
  EXPECT_NE(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(a, QuarnNetworkEndpoint::makeService("n", "t", "d"));
  std::hash<QuarnNetworkEndpoint> hash;
  EXPECT_EQ(hash(a), hash(QuarnNetworkEndpoint::makeService("n", "t", "d")));
  EXPECT_NE(hash(a), hash(b));
  EXPECT_EQ(a.service()->name, "n");
  EXPECT_FALSE(a.hostPort().has_value());
}

}  // namespace
