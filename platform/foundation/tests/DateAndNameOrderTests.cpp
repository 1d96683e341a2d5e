#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/DateFormatting.hpp"
#include "platform/foundation/NameOrder.hpp"

namespace pf = platform::foundation;

TEST(DateFormatting, WritesWholeSecondsInUtc) {
  struct Row {
    double seconds;
    const char* text;
  } rows[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1736929812.999, "2025-01-15T08:30:12Z"},  // the fraction is cut, not rounded
      {951782400, "2000-02-29T00:00:00Z"},       // leap day
      {-0.5, "1969-12-31T23:59:59Z"},            // before 1970 the cut goes towards the past
      {1e300, "9999-12-31T23:59:59Z"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(pf::iso8601Text(pf::Date::fromTimeIntervalSince1970(row.seconds)), row.text);
  }
}

TEST(NameOrder, IgnoresCaseAndComparesDigitRunsByValue) {
  EXPECT_LT(pf::localizedStandardCompare("stream-9.log", "stream-10.log"), 0);
  EXPECT_GT(pf::localizedStandardCompare("stream-10.log", "stream-9.log"), 0);
  EXPECT_EQ(pf::localizedStandardCompare("Stream-007.LOG", "stream-7.log"), 0);
  EXPECT_LT(pf::localizedStandardCompare("stream", "stream-1"), 0);
  EXPECT_LT(pf::localizedStandardCompare("a.log", "B.log"), 0);
}
