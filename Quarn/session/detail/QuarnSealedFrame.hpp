// A sealed session frame: the traffic class's byte, then the record the
// security context seals for it.
#pragma once

#include "Quarn/security/QuarnSessionSecurityContext.hpp"
#include "platform/foundation/Bytes.hpp"

namespace quarn::detail {

inline platform::foundation::Bytes sealedFrame(const QuarnSessionSecurityContext& context,
                                               platform::foundation::ByteView plaintext,
                                               QuarnSessionTrafficClass trafficClass) {
  auto record = context.seal(plaintext, trafficClass);
  platform::foundation::Bytes frame;
  frame.reserve(record.size() + 1);
  frame.push_back(rawValue(trafficClass));
  frame.insert(frame.end(), record.begin(), record.end());
  return frame;
}

}  // namespace quarn::detail
