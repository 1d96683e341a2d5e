// A sealed session frame: the traffic class's byte, then the record the
// security context seals for it, sealed where it lies in the frame.
#pragma once

#include <algorithm>

#include "Quarn/security/QuarnSessionSecurityContext.hpp"
#include "platform/foundation/Bytes.hpp"

namespace quarn::detail {

/// A frame of `headroom` free bytes, the class byte and the record of a
/// plaintext of `plaintextSize` bytes; `write` fills the plaintext (its
/// argument, exactly plaintextSize bytes) before the seal.
template <typename Write>
platform::foundation::Bytes sealedFrameWith(const QuarnSessionSecurityContext& context, std::size_t plaintextSize,
                                            QuarnSessionTrafficClass trafficClass, std::size_t headroom,
                                            Write&& write) {
  const std::size_t header = context.recordHeaderSize();
  platform::foundation::Bytes frame(headroom + 1 + header + plaintextSize + QuarnSessionSecurityContext::tagSize);
  frame[headroom] = rawValue(trafficClass);
  auto record = std::span<std::uint8_t>(frame).subspan(headroom + 1);
  write(record.subspan(header, plaintextSize));
  context.sealInPlace(record, trafficClass);
  return frame;
}

inline platform::foundation::Bytes sealedFrame(const QuarnSessionSecurityContext& context,
                                               platform::foundation::ByteView plaintext,
                                               QuarnSessionTrafficClass trafficClass) {
  return sealedFrameWith(context, plaintext.size(), trafficClass, 0, [&](std::span<std::uint8_t> out) {
    std::copy(plaintext.begin(), plaintext.end(), out.begin());
  });
}

}  // namespace quarn::detail
