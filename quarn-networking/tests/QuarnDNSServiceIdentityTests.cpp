#include "platform/foundation/Json.hpp"
#include "quarn-networking/QuarnDNSServiceIdentity.hpp"

#include <gtest/gtest.h>

#include "quarn-networking/QuarnDNSServiceInstance.hpp"

namespace {

using platform::foundation::Json;
using quarn::networking::QuarnDNSServiceConfiguration;
using quarn::networking::QuarnDNSServiceIdentity;

TEST(QuarnDNSServiceIdentityTest, InitialiserNormalisesTypeDomainAndIndex) {
  struct Row {
    const char* name;
    std::string type;
    std::string domain;
    std::optional<std::uint32_t> index;
    std::string expectedType;
    std::string expectedDomain;
    std::optional<std::uint32_t> expectedIndex;
  };
  const Row rows[] = {
      {"padded type with trailing dot", " _quarn._tcp. ", "local", 3, "_quarn._tcp", "local", 3},
      {"domain with two trailing dots", "_quarn._tcp", "local..", std::nullopt, "_quarn._tcp", "local", std::nullopt},
      {"empty domain", "_quarn._tcp", "", std::nullopt, "_quarn._tcp", "local", std::nullopt},
      {"blank domain", "_quarn._tcp", " \n", std::nullopt, "_quarn._tcp", "local", std::nullopt},
      {"dots only", "..", ".", 0, "", "local", std::nullopt},
      {"leading dot stays", "._x._udp", "example.com.", std::nullopt, "._x._udp", "example.com", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    QuarnDNSServiceIdentity id(" Name. ", row.type, row.domain, row.index);
    EXPECT_EQ(id.name(), " Name. ");
    EXPECT_EQ(id.type(), row.expectedType);
    EXPECT_EQ(id.domain(), row.expectedDomain);
    EXPECT_EQ(id.interfaceIndex(), row.expectedIndex);
  }
  QuarnDNSServiceIdentity id("x", "_quarn._tcp", "local");
  EXPECT_EQ(id.queryName(), "_quarn._tcp.local");
}

TEST(QuarnDNSServiceIdentityTest, ParsesFullyQualifiedNames) {
  struct Row {
    const char* name;
    std::string text;
    std::optional<std::string> instance;  // none: no identity
    std::string type;
    std::string domain;
  };
  const Row rows[] = {
      {"decimal escape for a space", "My\\032Mac._quarn._tcp.local.", "My Mac", "_quarn._tcp", "local"},
      {"escaped dot", "a\\.b._quarn._tcp.local", "a.b", "_quarn._tcp", "local"},
      {"escaped backslash", "a\\\\b._quarn._tcp.local", "a\\b", "_quarn._tcp", "local"},
      {"three-digit escape 065", "\\065._x._udp.local", "A", "_x._udp", "local"},
      {"two digits at the end", "x\\06._x._udp.local", "x06", "_x._udp", "local"},
      {"longer domain", "n._x._tcp.example.co.uk", "n", "_x._tcp", "example.co.uk"},
      {"doubled and trailing dots vanish", "n._x.._tcp..local..", "n", "_x._tcp", "local"},
      {"empty instance", "._x._tcp.local", "", "_x._tcp", "local"},
      {"non-ASCII kept", "Caf\xC3\xA9._x._tcp.local", "Caf\xC3\xA9", "_x._tcp", "local"},
      {"escape of 255 is not UTF-8", "\\255._x._tcp.local", std::nullopt, "", ""},
      {"escape of 256", "\\256._x._tcp.local", std::nullopt, "", ""},
      {"trailing backslash", "name\\", std::nullopt, "", ""},
      {"two labels", "n._x._tcp", std::nullopt, "", ""},
      {"no unescaped dot", "a\\.b", std::nullopt, "", ""},
      {"empty", "", std::nullopt, "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto id = QuarnDNSServiceIdentity::parse(row.text, 7);
    ASSERT_EQ(id.has_value(), row.instance.has_value());
    if (!id) continue;
    EXPECT_EQ(id->name(), *row.instance);
    EXPECT_EQ(id->type(), row.type);
    EXPECT_EQ(id->domain(), row.domain);
    EXPECT_EQ(id->interfaceIndex(), 7u);
  }
  EXPECT_EQ(QuarnDNSServiceIdentity::parse("n._x._tcp.local", 0)->interfaceIndex(), std::nullopt);
  // An instance part that ends with a lone backslash cannot be unescaped.
  EXPECT_EQ(QuarnDNSServiceIdentity::unescapedInstanceName("name\\"), std::nullopt);
  EXPECT_EQ(QuarnDNSServiceIdentity::unescapedInstanceName("a\\\\"), "a\\");
}

TEST(QuarnDNSServiceIdentityTest, FullyQualifiedNameEscapesAndParsesBack) {
  const char* names[] = {"a.b", "back\\slash", "My Mac", "Caf\xC3\xA9 \xE2\x80\x94 2", "", "..", "\\032"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    QuarnDNSServiceIdentity id(name, "_quarn._tcp", "local", 4);
    auto parsed = QuarnDNSServiceIdentity::parse(id.fullyQualifiedName(), 4);
    ASSERT_TRUE(parsed.has_value()) << id.fullyQualifiedName();
    EXPECT_EQ(*parsed, id);
  }
  EXPECT_EQ(QuarnDNSServiceIdentity("a.b", "_quarn._tcp", "local").fullyQualifiedName(), "a\\.b._quarn._tcp.local");
}

TEST(QuarnDNSServiceIdentityTest, JsonKeepsValuesAsRead) {
  auto id = QuarnDNSServiceIdentity::fromJson(
      Json::parse(R"({"name":"n","type":"_x._tcp.","domain":"","interfaceIndex":0})"));
  EXPECT_EQ(id.type(), "_x._tcp.");
  EXPECT_EQ(id.domain(), "");
  EXPECT_EQ(id.interfaceIndex(), 0u);
  EXPECT_EQ(QuarnDNSServiceIdentity::fromJson(id.toJson()), id);

  QuarnDNSServiceIdentity plain("n", "_x._tcp");
  EXPECT_EQ(plain.toJson().dump(), R"({"name":"n","type":"_x._tcp","domain":"local"})");
  EXPECT_THROW((void)QuarnDNSServiceIdentity::fromJson(Json::parse(R"({"name":"n","type":"t"})")),
               platform::foundation::JsonDecodingError);
}

TEST(QuarnDNSServiceConfigurationTest, ZeroIndexOnlyDroppedByInitialiser) {
  QuarnDNSServiceConfiguration config(" _x._tcp. ", "local.", 0, true);
  EXPECT_EQ(config.serviceType, " _x._tcp. ");
  EXPECT_EQ(config.domain, "local.");
  EXPECT_EQ(config.interfaceIndex, std::nullopt);
  config.interfaceIndex = 0;
  EXPECT_EQ(config.interfaceIndex, 0u);
}

}  // namespace
