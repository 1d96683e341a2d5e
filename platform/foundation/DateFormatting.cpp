#include "platform/foundation/DateFormatting.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace platform::foundation {

std::string iso8601Text(const Date& date) {
  using namespace std::chrono;
  double whole = std::floor(date.timeIntervalSince1970());
  // Four-digit years only: earlier and later dates (and NaN) are clamped to
  // 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
  constexpr double earliest = -62135596800.0;
  constexpr double latest = 253402300799.0;
  if (!(whole > earliest)) whole = earliest;
  if (whole > latest) whole = latest;
  const sys_seconds point{seconds(static_cast<std::int64_t>(whole))};
  const auto day = floor<days>(point);
  const year_month_day ymd{day};
  const hh_mm_ss time{point - day};
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return buffer;
}

}  // namespace platform::foundation
