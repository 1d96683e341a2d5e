// A point in wall-clock time, held as seconds since 1970 in a double, as the
// system's dates are. Offers the two epochs the wire formats use (1970 and
// 1 January 2001) and integer milliseconds since 1970.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>

namespace platform::foundation {

class Date {
 public:
  /// Seconds between 1970-01-01 and 2001-01-01.
  static constexpr double referenceDateOffset = 978307200.0;

  Date() = default;

  /// The system clock's current time.
  [[nodiscard]] static Date now();
  [[nodiscard]] static constexpr Date fromTimeIntervalSince1970(double seconds) { return Date(seconds); }
  [[nodiscard]] static constexpr Date fromTimeIntervalSinceReferenceDate(double seconds) {
    return Date(seconds + referenceDateOffset);
  }
  [[nodiscard]] static constexpr Date fromMillisecondsSince1970(std::int64_t ms) {
    return Date(static_cast<double>(ms) / 1000.0);
  }

  [[nodiscard]] constexpr double timeIntervalSince1970() const { return seconds_; }
  [[nodiscard]] constexpr double timeIntervalSinceReferenceDate() const { return seconds_ - referenceDateOffset; }
  /// Milliseconds since 1970, truncated toward zero; saturates outside the 64-bit range.
  [[nodiscard]] std::int64_t millisecondsSince1970() const;
  [[nodiscard]] constexpr double timeIntervalSince(const Date& other) const { return seconds_ - other.seconds_; }
  [[nodiscard]] constexpr Date addingTimeInterval(double seconds) const { return Date(seconds_ + seconds); }

  friend constexpr bool operator==(const Date&, const Date&) = default;
  friend constexpr auto operator<=>(const Date&, const Date&) = default;

 private:
  constexpr explicit Date(double seconds) : seconds_(seconds) {}
  double seconds_ = 0;
};

/// Milliseconds since 1970 of the system clock now.
[[nodiscard]] std::int64_t currentTimeMillis();

/// The Gregorian calendar fields of a date, whole seconds (a fraction counts
/// toward the past): month 1 to 12, day 1 to 31, hour 0 to 23.
struct CalendarComponents {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  friend bool operator==(const CalendarComponents&, const CalendarComponents&) = default;
};

/// The fields in UTC; no value for a date that is not finite or beyond the calendar's range.
[[nodiscard]] std::optional<CalendarComponents> utcCalendarComponents(const Date& date);
/// The fields in the process's current time zone (TZ, else the system's zone).
[[nodiscard]] std::optional<CalendarComponents> localCalendarComponents(const Date& date);


}  // namespace platform::foundation
