#include "TavrinKit/system/TavrinSupportInfo.hpp"

#include <gtest/gtest.h>

namespace tavrin::kit {
namespace {

using namespace TavrinSupportInfo;

TEST(TavrinSupportInfo, MarketingNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"MacBookPro18,3", "MacBook Pro"}, {"Macmini9,1", "Mac mini"},   {"iMac21,1", "iMac"},
      {"VirtualMac2,1", "Mac"},          {"Mac14,3", "Mac mini"},      {"Mac13,2", "Mac Studio"},
      {"Mac15,3", "Mac"},                {"  iPhone15,2\n", "iPhone 14 Pro"}, {"iPhone99,1", "iPhone"},
      {"RealityDevice14,1", "Apple Vision Pro"}, {"N301AP", "Apple Vision Pro"}, {"", "Unknown"},
      {"   ", "Unknown"},                {"AppleTV6,2", "Unknown"},    {"iPad13,3", "iPad"},
      {"iPad17,4", "iPad Pro 13-inch (M5)"}, {"iphone11,6", "iPhone XS Max"}, {"MacBookAir10,1", "MacBook Air"},
  };
  for (const auto& [identifier, name] : cases) {
    SCOPED_TRACE(identifier);
    EXPECT_EQ(marketingName(identifier), name);
  }
  EXPECT_NE(deviceDisplayName(), "Unknown");
  EXPECT_FALSE(hardwareModel().empty());
}

TEST(TavrinSupportInfo, TextHelpers) {
  EXPECT_EQ(displayValue(std::nullopt), "Unknown");
  EXPECT_EQ(displayValue(" 1.2 \n"), "1.2");
  EXPECT_EQ(trimmedValue(" \t"), std::nullopt);
  EXPECT_EQ(versionSummary("1.4", "215"), "1.4 (215)");
  EXPECT_EQ(versionSummary("1.4", std::nullopt), "1.4");
  EXPECT_EQ(versionSummary("  ", "7"), "7");
  EXPECT_EQ(versionSummary(std::nullopt, std::nullopt), std::nullopt);
  const std::int8_t zero[] = {0};
  EXPECT_EQ(decodedCString(zero), "");
  const std::int8_t text[] = {'a', 'b', 0, 'c'};
  EXPECT_EQ(decodedCString(text), "ab");
  const std::int8_t unterminated[] = {'x', 'y'};
  EXPECT_EQ(decodedCString(unterminated), "xy");
  const std::int8_t invalid[] = {static_cast<std::int8_t>(0xC3), 0};
  EXPECT_EQ(decodedCString(invalid), std::nullopt);
  EXPECT_EQ(trimmedValue(decodedCString(zero)), std::nullopt);
  if (!gitCommit()) {
    EXPECT_EQ(gitCommitDisplayValue(), "unknown");
  }
}

}  // namespace
}  // namespace tavrin::kit
