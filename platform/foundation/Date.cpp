#include "platform/foundation/Date.hpp"

#include <chrono>
#include <cmath>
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

}  // namespace platform::foundation
