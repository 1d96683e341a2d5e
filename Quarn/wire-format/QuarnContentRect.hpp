// The content rectangle of a video frame, in double precision. The frame
// header carries it as four 32-bit floats.
#pragma once

namespace quarn {

struct QuarnContentRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  static const QuarnContentRect zero;

  friend constexpr bool operator==(const QuarnContentRect&, const QuarnContentRect&) = default;
};

inline constexpr QuarnContentRect QuarnContentRect::zero{};

}  // namespace quarn
