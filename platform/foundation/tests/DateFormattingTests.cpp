#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>

#include "platform/foundation/ByteCountFormatter.hpp"
#include "platform/foundation/Date.hpp"
#include "platform/foundation/DateFormatting.hpp"

using namespace platform::foundation;

namespace {

/// Sets TZ for the life of the object.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~TimeZone() {
    if (saved_) ::setenv("TZ", saved_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

}  // namespace

TEST(DateFormattingTest, Iso8601IsUtcWithWholeSecondsWhateverTheZone) {
  for (const char* zone : {"UTC", "Asia/Tokyo", "America/Los_Angeles", "Pacific/Chatham"}) {
    SCOPED_TRACE(zone);
    TimeZone tz(zone);
    EXPECT_EQ(iso8601Text(Date::fromTimeIntervalSince1970(1735689600.0)), "2025-01-01T00:00:00Z");
    EXPECT_EQ(iso8601Text(Date::fromTimeIntervalSince1970(1741064767.75)), "2025-03-04T05:06:07Z");
  }
  EXPECT_EQ(iso8601Text(Date::fromTimeIntervalSince1970(-0.5)), "1969-12-31T23:59:59Z");
}

TEST(DateFormattingTest, LocalComponentsFollowTheTimeZone) {
  const auto date = Date::fromTimeIntervalSince1970(1735689600.0);  // 2025-01-01 00:00:00 UTC
  struct Row {
    const char* zone;
    CalendarComponents expected;
  } rows[] = {
      {"UTC", {2025, 1, 1, 0, 0, 0}},
      {"Asia/Tokyo", {2025, 1, 1, 9, 0, 0}},
      {"America/New_York", {2024, 12, 31, 19, 0, 0}},
      {"Asia/Kolkata", {2025, 1, 1, 5, 30, 0}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.zone);
    TimeZone tz(row.zone);
    EXPECT_EQ(localCalendarComponents(date), row.expected);
    EXPECT_EQ(utcCalendarComponents(date), (CalendarComponents{2025, 1, 1, 0, 0, 0}));
  }
  EXPECT_EQ(localCalendarComponents(Date::fromTimeIntervalSince1970(std::numeric_limits<double>::infinity())),
            std::nullopt);
}

TEST(ByteCountFormatterTest, DecimalFileSizes) {
  struct Row {
    std::int64_t bytes;
    const char* text;
  } rows[] = {
      {0, "Zero KB"},          {1, "1 byte"},          {2, "2 bytes"},          {999, "999 bytes"},
      {1000, "1 KB"},          {1499, "1 KB"},         {1500, "2 KB"},          {999'499, "999 KB"},
      {999'500, "1 MB"},       {1'000'000, "1 MB"},    {1'500'000, "1.5 MB"},   {26'214'400, "26.2 MB"},
      {25'000'000, "25 MB"},   {1'234'567'890, "1.23 GB"}, {2'000'000'000'000, "2 TB"}, {-2048, "-2 KB"},
      {std::numeric_limits<std::int64_t>::max(), "9.22 EB"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.bytes);
    EXPECT_EQ(fileByteCountString(row.bytes), row.text);
  }
}
