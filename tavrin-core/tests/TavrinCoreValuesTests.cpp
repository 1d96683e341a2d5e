#include <gtest/gtest.h>

#include "platform/foundation/Json.hpp"
#include "tavrin-core/TavrinNetworkDefaults.hpp"
#include "tavrin-core/TavrinNetworkPathKind.hpp"
#include "tavrin-core/TavrinRuntimeConditionError.hpp"

namespace {

using platform::foundation::Json;
using platform::foundation::JsonDecodingError;
using tavrin::TavrinNetworkPathKind;
using tavrin::TavrinRuntimeConditionError;

TEST(TavrinNetworkPathKindTest, RawValuesAreTheCaseNamesComparedExactly) {
  const char* raw[] = {"awdl", "wifi", "wired", "cellular", "vpn", "loopback", "other", "unknown"};
  auto cases = tavrin::allCases<TavrinNetworkPathKind>();
  ASSERT_EQ(cases.size(), std::size(raw));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(raw[i]);
    EXPECT_EQ(tavrin::rawValue(cases[i]), raw[i]);
    EXPECT_EQ(tavrin::enumFromJson<TavrinNetworkPathKind>(tavrin::toJson(cases[i]), "kind"), cases[i]);
  }
  EXPECT_EQ(tavrin::fromRawValue<TavrinNetworkPathKind>("wired"), TavrinNetworkPathKind::wired);
  EXPECT_FALSE(tavrin::fromRawValue<TavrinNetworkPathKind>("Wired"));
  EXPECT_THROW((void)tavrin::enumFromJson<TavrinNetworkPathKind>(Json("Wired"), "kind"), JsonDecodingError);
  EXPECT_THROW((void)tavrin::enumFromJson<TavrinNetworkPathKind>(Json(2), "kind"), JsonDecodingError);
}

TEST(TavrinRuntimeConditionErrorTest, RawValuesTextsAndOrder) {
  EXPECT_FALSE(TavrinRuntimeConditionError::fromRawValue(0));
  EXPECT_FALSE(TavrinRuntimeConditionError::fromRawValue(3));
  auto locked = TavrinRuntimeConditionError::fromRawValue(1);
  auto waiting = TavrinRuntimeConditionError::fromRawValue(2);
  ASSERT_TRUE(locked && waiting);
  EXPECT_EQ(*locked, TavrinRuntimeConditionError::sessionLocked());
  EXPECT_EQ(locked->errorDescription(), "Session is locked");
  EXPECT_EQ(waiting->errorDescription(), "Waiting for host approval");
  EXPECT_EQ(waiting->code(), 2);
  EXPECT_EQ(waiting->domain(), "TavrinKit.TavrinRuntimeConditionError");
  EXPECT_LT(*locked, *waiting);
  EXPECT_NE(std::hash<TavrinRuntimeConditionError>{}(*locked), std::hash<TavrinRuntimeConditionError>{}(*waiting));
}

TEST(TavrinNetworkDefaultsTest, ServiceTypeAndPorts) {
  EXPECT_EQ(tavrin::TavrinNetworkDefaults::serviceType, "_tavrin._tcp");
  EXPECT_EQ(tavrin::TavrinNetworkDefaults::overlayProbePort, 9852);
  EXPECT_EQ(tavrin::TavrinNetworkDefaults::directTCPPort, 9853);
  EXPECT_EQ(tavrin::TavrinNetworkDefaults::directUDPPort, 9854);
}

}  // namespace
