// A rational media time: value / timescale seconds, with validity flags and
// an epoch, as media timestamps travel between capture, encode and display.
#pragma once

#include <cstdint>

namespace platform::video {

struct MediaTime {
  static constexpr std::uint32_t valid = 0x1;

  std::int64_t value = 0;
  std::int32_t timescale = 0;
  std::uint32_t flags = 0;
  std::int64_t epoch = 0;

  friend bool operator==(const MediaTime&, const MediaTime&) = default;
};

}  // namespace platform::video
