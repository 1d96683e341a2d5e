#include "platform/foundation/ByteCountFormatter.hpp"

#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace platform::foundation {

std::string fileByteCountString(std::int64_t byteCount) {
  if (byteCount == 0) return "Zero KB";
  const std::string sign = byteCount < 0 ? "-" : "";
  // The magnitude as unsigned, so that the smallest int64 has one too.
  const std::uint64_t magnitude =
      byteCount < 0 ? static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(byteCount)
                    : static_cast<std::uint64_t>(byteCount);
  if (magnitude < 1000) return sign + std::to_string(magnitude) + (magnitude == 1 ? " byte" : " bytes");

  struct Unit {
    const char* name;
    int fractionDigits;
  };
  static constexpr Unit units[] = {{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}, {"EB", 2}};
  double value = static_cast<double>(magnitude) / 1000.0;
  std::size_t index = 0;
  char text[64];
  for (;;) {
    std::snprintf(text, sizeof text, "%.*f", units[index].fractionDigits, value);
    // A value that rounds up to 1000 of a unit reads as 1 of the next one.
    if (index + 1 < std::size(units) && std::strtod(text, nullptr) >= 1000.0) {
      value /= 1000.0;
      ++index;
      continue;
    }
    break;
  }
  std::string number = text;
  if (number.find('.') != std::string::npos) {
    while (number.back() == '0') number.pop_back();
    if (number.back() == '.') number.pop_back();
  }
  return sign + number + " " + units[index].name;
}

}  // namespace platform::foundation
