#include "platform/foundation/Date.hpp"

#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

namespace platform::foundation {

Date Date::now() {
  auto t = std::chrono::system_clock::now().time_since_epoch();
  return Date(std::chrono::duration<double>(t).count());
}

std::int64_t Date::millisecondsSince1970() const {
  double ms = seconds_ * 1000.0;
  if (std::isnan(ms)) return 0;
  if (ms >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (ms <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

std::int64_t currentTimeMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

namespace {

std::optional<CalendarComponents> components(const Date& date, bool local) {
  const double seconds = std::floor(date.timeIntervalSince1970());
  // Beyond about 292 billion years time_t overflows; far less than that is enough.
  if (!std::isfinite(seconds) || std::fabs(seconds) > 1e17) return std::nullopt;
  const auto t = static_cast<time_t>(seconds);
  struct tm fields {};
  if ((local ? ::localtime_r(&t, &fields) : ::gmtime_r(&t, &fields)) == nullptr) return std::nullopt;
  return CalendarComponents{fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,
                            fields.tm_hour,        fields.tm_min,     fields.tm_sec};
}

}  // namespace

std::optional<CalendarComponents> utcCalendarComponents(const Date& date) { return components(date, false); }

std::optional<CalendarComponents> localCalendarComponents(const Date& date) { return components(date, true); }


}  // namespace platform::foundation
