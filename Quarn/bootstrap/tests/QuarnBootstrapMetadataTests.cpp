#include <gtest/gtest.h>

#include "Quarn/bootstrap/QuarnBootstrapEndpointResolver.hpp"
#include "Quarn/bootstrap-records/QuarnBootstrapMetadata.hpp"
#include "platform/foundation/Json.hpp"

namespace {

using namespace quarn;
namespace pf = platform::foundation;
using Source = QuarnBootstrapEndpointSource;

QuarnBootstrapMetadata decode(const std::string& text) { return QuarnBootstrapMetadata::fromJson(pf::parseJson(text)); }

constexpr const char* kMinimal = R"({"enabled":true,"supportsPreloginDaemon":false,"endpoints":[]})";

TEST(QuarnBootstrapMetadata, MinimalRecordTakesDefaultsAndEncodesOnlyItsKeys) {
  auto m = decode(kMinimal);
  EXPECT_EQ(m.version, 7);
  EXPECT_TRUE(m.enabled);
  EXPECT_FALSE(m.sshPort);
  EXPECT_FALSE(m.controlPort);
  EXPECT_FALSE(m.controlAuthSecret);
  EXPECT_FALSE(m.wakeOnLAN);
  EXPECT_TRUE(m.controlCapabilities.empty());
  EXPECT_TRUE(m.sshHostKeyFingerprints.empty());
  EXPECT_EQ(pf::encodeJson(m.toJson()),
            R"({"version":7,"enabled":true,"supportsPreloginDaemon":false,"endpoints":[],)"
            R"("controlCapabilities":[],"sshHostKeyFingerprints":[]})");
}

TEST(QuarnBootstrapMetadata, FullRecordRoundTripsAndKeepsAnyVersion) {
  auto m = QuarnBootstrapMetadata::make(3, true, true, {{"Mac.local", 38551, Source::user}, {"10.0.0.2", 22, Source::auto_}},
                                        22, 38551, "c2VjcmV0", {QuarnBootstrapControlCapability::commands},
                                        {"SHA256:abc"}, QuarnWakeOnLANInfo{"00:11:22:aa:bb:cc", {"10.0.0.255"}});
  auto text = pf::encodeJson(m.toJson());
  EXPECT_EQ(text,
            R"({"version":3,"enabled":true,"supportsPreloginDaemon":true,"endpoints":[)"
            R"({"host":"Mac.local","port":38551,"source":"user"},{"host":"10.0.0.2","port":22,"source":"auto"}],)"
            R"("sshPort":22,"controlPort":38551,"controlAuthSecret":"c2VjcmV0","controlCapabilities":["commands"],)"
            R"("sshHostKeyFingerprints":["SHA256:abc"],"wakeOnLAN":{"macAddress":"00:11:22:aa:bb:cc",)"
            R"("broadcastAddresses":["10.0.0.255"]}})");
  auto back = decode(text);
  EXPECT_EQ(back, m);
  EXPECT_EQ(std::hash<QuarnBootstrapMetadata>{}(back), std::hash<QuarnBootstrapMetadata>{}(m));
  EXPECT_EQ(back.version, 3);
}

TEST(QuarnBootstrapMetadata, StrictDecodingFailsTheWholeRecord) {
  struct Row {
    const char* name;
    const char* json;
    bool decodes;
  };
  const Row rows[] = {
      {"missing enabled", R"({"supportsPreloginDaemon":true,"endpoints":[]})", false},
      {"missing prelogin flag", R"({"enabled":true,"endpoints":[]})", false},
      {"missing endpoints", R"({"enabled":true,"supportsPreloginDaemon":true})", false},
      {"null endpoints", R"({"enabled":true,"supportsPreloginDaemon":true,"endpoints":null})", false},
      {"enabled of wrong type", R"({"enabled":"yes","supportsPreloginDaemon":true,"endpoints":[]})", false},
      {"unknown capability", R"({"enabled":true,"supportsPreloginDaemon":true,"endpoints":[],)"
                             R"("controlCapabilities":["commands","reboot"]})", false},
      {"known capability", R"({"enabled":true,"supportsPreloginDaemon":true,"endpoints":[],)"
                           R"("controlCapabilities":["commands"]})", true},
      {"unknown source", R"({"enabled":true,"supportsPreloginDaemon":true,)"
                         R"("endpoints":[{"host":"h","port":22,"source":"manual"}]})", false},
      {"source in other case", R"({"enabled":true,"supportsPreloginDaemon":true,)"
                               R"("endpoints":[{"host":"h","port":22,"source":"User"}]})", false},
      {"endpoint without port", R"({"enabled":true,"supportsPreloginDaemon":true,)"
                                R"("endpoints":[{"host":"h","source":"user"}]})", false},
      {"endpoint port too large", R"({"enabled":true,"supportsPreloginDaemon":true,)"
                                  R"("endpoints":[{"host":"h","port":65536,"source":"user"}]})", false},
      {"endpoint port negative", R"({"enabled":true,"supportsPreloginDaemon":true,)"
                                 R"("endpoints":[{"host":"h","port":-1,"source":"user"}]})", false},
      {"optional port out of range", R"({"enabled":true,"supportsPreloginDaemon":true,"endpoints":[],"sshPort":70000})",
       false},
      {"null optionals read as absent", R"({"enabled":true,"supportsPreloginDaemon":true,"endpoints":[],)"
                                        R"("sshPort":null,"wakeOnLAN":null,"controlCapabilities":null})", true},
      {"wake data without broadcasts", R"({"enabled":true,"supportsPreloginDaemon":true,"endpoints":[],)"
                                       R"("wakeOnLAN":{"macAddress":"00:11:22:33:44:55"}})", false},
      {"fingerprint of wrong type", R"({"enabled":true,"supportsPreloginDaemon":true,"endpoints":[],)"
                                    R"("sshHostKeyFingerprints":[1]})", false},
      {"unknown keys are ignored", R"({"enabled":true,"supportsPreloginDaemon":true,"endpoints":[],)"
                                   R"("sshHostKeyFingerprint":"x","extra":{}})", true},
      {"not an object", R"([])", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.decodes) {
      EXPECT_NO_THROW((void)decode(row.json));
    } else {
      EXPECT_THROW((void)decode(row.json), pf::JsonDecodingError);
    }
  }
}

TEST(QuarnBootstrapEndpoint, EqualityIsCaseSensitiveAndSourcesCodeAsRawValues) {
  QuarnBootstrapEndpoint a{"Host", 22, Source::auto_}, b{"host", 22, Source::auto_};
  EXPECT_NE(a, b);
  EXPECT_EQ(a, (QuarnBootstrapEndpoint{"Host", 22, Source::auto_}));
  for (auto source : allQuarnBootstrapEndpointSources) {
    EXPECT_EQ(bootstrapEndpointSourceFromRawValue(rawValue(source)), source);
    EXPECT_EQ(bootstrapEndpointSourceFromJson(toJson(source)), source);
  }
  EXPECT_EQ(rawValue(Source::auto_), "auto");
  EXPECT_FALSE(bootstrapEndpointSourceFromRawValue("lastseen"));
  EXPECT_FALSE(bootstrapControlCapabilityFromRawValue("Commands"));
}

TEST(QuarnBootstrapEndpointResolver, OrdersBySourceHostAndPortAndDropsDuplicates) {
  using E = QuarnBootstrapEndpoint;
  struct Row {
    const char* name;
    std::vector<E> input;
    std::vector<E> expected;
  };
  const Row rows[] = {
      {"empty", {}, {}},
      {"user beats last seen for the same key",
       {{"Mac.local", 38551, Source::lastSeen}, {"mac.local", 38551, Source::user}},
       {{"mac.local", 38551, Source::user}}},
      {"hosts in lower-cased order", {{"b.local", 22, Source::auto_}, {"A.local", 22, Source::auto_}},
       {{"A.local", 22, Source::auto_}, {"b.local", 22, Source::auto_}}},
      {"same host, lower port first", {{"h", 2222, Source::auto_}, {"h", 22, Source::auto_}},
       {{"h", 22, Source::auto_}, {"h", 2222, Source::auto_}}},
      {"case twins: the first in the input survives", {{"Host", 22, Source::auto_}, {"host", 22, Source::auto_}},
       {{"Host", 22, Source::auto_}}},
      {"source order before host order",
       {{"a", 1, Source::lastSeen}, {"z", 1, Source::auto_}, {"m", 1, Source::user}},
       {{"m", 1, Source::user}, {"z", 1, Source::auto_}, {"a", 1, Source::lastSeen}}},
      {"IPv6 hosts keep distinct ports", {{"fe80::1", 22, Source::auto_}, {"fe80::1", 2, Source::auto_}},
       {{"fe80::1", 2, Source::auto_}, {"fe80::1", 22, Source::auto_}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto input = row.input;
    EXPECT_EQ(QuarnBootstrapEndpointResolver::resolve(input), row.expected);
    EXPECT_EQ(input, row.input);
  }
}

}  // namespace
