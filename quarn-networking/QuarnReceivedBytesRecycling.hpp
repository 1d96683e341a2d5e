// An optional second contract of a stream connection, beside
// QuarnNetworkConnection: take back the storage of bytes that a receive
// handed out, once the reader has copied them, so a later receive reads
// straight into it instead of allocating and copying. Readers test for it
// with dynamic_pointer_cast; a connection keeps only a few such buffers.
//
//   if (auto recycling = std::dynamic_pointer_cast<QuarnReceivedBytesRecycling>(connection))
//     recycling->recycleReceivedBytes(std::move(chunk));
#pragma once

#include "platform/foundation/Bytes.hpp"

namespace quarn::networking {

class QuarnReceivedBytesRecycling {
 public:
  virtual ~QuarnReceivedBytesRecycling() = default;
  /// From any thread; the contents are no longer needed.
  virtual void recycleReceivedBytes(platform::foundation::Bytes bytes) = 0;
};

}  // namespace quarn::networking
