#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/foundation/NumberFormatting.hpp"
#include "platform/foundation/NumberParsing.hpp"
#include "test-support/TestSupport.hpp"

using namespace platform::foundation;

namespace {

TEST(NumberTextTests, IntegersMustBeTheWholeTextAndFitSixtyFourBits) {
  const struct {
    const char* text;
    std::optional<std::int64_t> expected;
  } rows[] = {
      {"0", 0}, {"120", 120}, {"+7", 7}, {"-3", -3}, {"007", 7},
      {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt},
      {"+-5", std::nullopt}, {"++5", std::nullopt}, {" 5", std::nullopt}, {"5 ", std::nullopt},
      {"5x", std::nullopt}, {"1.5", std::nullopt}, {"1e3", std::nullopt}, {"0x10", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(parseDecimalInteger(row.text), row.expected);
  }
  EXPECT_EQ(parseDecimalInteger(std::string_view("12\0", 3)), std::nullopt);
}

TEST(NumberTextTests, RealsReadAsTheCLibraryReadsThemWhateverTheLocale) {
  // A decimal-comma locale in the environment must not change the reading.
  ::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  const struct {
    const char* text;
    std::optional<double> expected;
  } rows[] = {
      {"30", 30.0}, {"2.5", 2.5}, {"-0.25", -0.25}, {"+4", 4.0}, {"1e3", 1000.0}, {"0x1p3", 8.0},
      {".5", 0.5}, {"5.", 5.0}, {"2,5", std::nullopt}, {"", std::nullopt}, {" 2", std::nullopt},
      {"\t2", std::nullopt}, {"\n2", std::nullopt}, {"\v2", std::nullopt}, {"\f2", std::nullopt},
      {"\r2", std::nullopt}, {"2 ", std::nullopt}, {"2s", std::nullopt}, {"abc", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(parseCLocaleDouble(row.text), row.expected);
  }
  EXPECT_EQ(parseCLocaleDouble("inf"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(parseCLocaleDouble("-Infinity"), -std::numeric_limits<double>::infinity());
  ASSERT_TRUE(parseCLocaleDouble("nan"));
  EXPECT_TRUE(std::isnan(*parseCLocaleDouble("nan")));
  EXPECT_EQ(parseCLocaleDouble(std::string_view("2\0", 2)), std::nullopt);
  ::setlocale(LC_NUMERIC, "C");
}

TEST(NumberTextTests, DecimalsFollowTheLocaleWithAFixedNumberOfFractionDigits) {
  const struct {
    double value;
    int digits;
    const char* locale;
    const char* expected;
  } rows[] = {
      {0, 1, "en_US", "0.0"},
      {12.34, 1, "en_US", "12.3"},
      {12.35, 1, "en_US", "12.4"},
      {1234.56, 1, "en_US", "1,234.6"},
      {1234.56, 1, "de_DE", "1.234,6"},
      {0.5, 0, "en_US", "0"},
      {1.5, 0, "en_US", "2"},
      {256, 0, "en_US", "256"},
      {3.14159, 2, "en_US_POSIX", "3.14"},
      {-0.04, 1, "en_US", "-0.0"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.value) + " " + row.locale);
    EXPECT_EQ(formattedDecimal(row.value, row.digits, row.locale), row.expected);
  }
}

TEST(NumberTextTests, TheCurrentLocaleComesFromTheSetterThenTheEnvironment) {
  testsupport::ScopedEnvironment all("LC_ALL", std::nullopt);
  testsupport::ScopedEnvironment numeric("LC_NUMERIC", "de_DE.UTF-8@euro");
  testsupport::ScopedEnvironment lang("LANG", "en_GB.UTF-8");
  EXPECT_EQ(currentLocaleIdentifier(), "de_DE");
  EXPECT_EQ(formattedDecimal(2.5, 1), "2,5");
  {
    testsupport::ScopedEnvironment c("LC_ALL", "C");
    EXPECT_EQ(currentLocaleIdentifier(), "en_US_POSIX");
  }
  setCurrentLocaleIdentifier("fr_CH");
  EXPECT_EQ(currentLocaleIdentifier(), "fr_CH");
  setCurrentLocaleIdentifier(std::nullopt);
  EXPECT_EQ(currentLocaleIdentifier(), "de_DE");
}

}  // namespace
