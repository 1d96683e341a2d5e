// A sealed session frame: the traffic class's byte, then the record the
// security context seals for it, sealed straight from where the plaintext's
// pieces lie, into a send buffer reused where one is kept.
#pragma once

#include <algorithm>
#include <span>

#include "Quarn/security/QuarnSessionSecurityContext.hpp"
#include "platform/foundation/Bytes.hpp"
#include "platform/network/SendBufferPool.hpp"

namespace quarn::detail {

/// A frame of `headroom` free bytes, the class byte and the record of the
/// concatenation of `plaintextParts`, which are read where they lie: the
/// plaintext is never copied together first.
inline platform::foundation::Bytes sealedFrame(const QuarnSessionSecurityContext& context,
                                               std::span<const platform::foundation::ByteView> plaintextParts,
                                               QuarnSessionTrafficClass trafficClass, std::size_t headroom = 0) {
  std::size_t plaintextSize = 0;
  for (const auto part : plaintextParts) plaintextSize += part.size();
  // A large frame takes the memory of one this thread has sent before.
  auto frame = platform::network::SendBufferPool::take(headroom + 1 + context.recordHeaderSize() + plaintextSize +
                                                       QuarnSessionSecurityContext::tagSize);
  std::fill_n(frame.begin(), headroom, std::uint8_t{0});
  frame[headroom] = rawValue(trafficClass);
  context.sealGathered(plaintextParts, std::span<std::uint8_t>(frame).subspan(headroom + 1), trafficClass);
  return frame;
}

inline platform::foundation::Bytes sealedFrame(const QuarnSessionSecurityContext& context,
                                               platform::foundation::ByteView plaintext,
                                               QuarnSessionTrafficClass trafficClass) {
  const platform::foundation::ByteView parts[] = {plaintext};
  return sealedFrame(context, parts, trafficClass);
}

}  // namespace quarn::detail
