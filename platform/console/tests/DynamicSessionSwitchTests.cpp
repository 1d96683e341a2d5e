#include "platform/console/DynamicSessionSwitch.hpp"

#include <gtest/gtest.h>

namespace platform::console {
namespace {

TEST(DynamicSessionSwitchTests, CallsTheEntryPointOnlyWhenLibraryAndSymbolExist) {
  const struct {
    const char* name;
    std::filesystem::path library;
    std::string symbol;
    std::string user;
    std::optional<std::int32_t> expected;
  } rows[] = {
      {"accepted", TAVRIN_TEST_SESSION_SWITCH_LIBRARY, "TavrinTestSessionSwitch", "ada", 0},
      {"refused", TAVRIN_TEST_SESSION_SWITCH_LIBRARY, "TavrinTestSessionSwitch", "bob", 7},
      {"missing symbol", TAVRIN_TEST_SESSION_SWITCH_LIBRARY, "SLSSessionSwitchToUser", "ada", std::nullopt},
      {"missing library", "/System/Library/PrivateFrameworks/SkyLight.framework/SkyLight", "SLSSessionSwitchToUser",
       "ada", std::nullopt},
      {"user name with NUL", TAVRIN_TEST_SESSION_SWITCH_LIBRARY, "TavrinTestSessionSwitch", std::string("ada\0x", 5),
       std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(callSessionSwitchEntryPoint(row.library, row.symbol, row.user), row.expected);
  }
}

}  // namespace
}  // namespace platform::console
