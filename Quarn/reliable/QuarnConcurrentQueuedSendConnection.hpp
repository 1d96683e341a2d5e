// An optional second contract of a network connection, beside
// QuarnNetworkConnection: hand a datagram over without suspending and learn
// its outcome later. Transports test for it with dynamic_pointer_cast and use
// it for their queued unreliable sends; without it they fall back to a
// QuarnSerializedNetworkSendQueue.
//
//   if (auto queued = std::dynamic_pointer_cast<QuarnConcurrentQueuedSendConnection>(connection))
//     queued->sendQueued(std::move(datagram), [](std::exception_ptr error) { ... });
#pragma once

#include <exception>
#include <functional>

#include "platform/foundation/Bytes.hpp"

namespace quarn {

class QuarnConcurrentQueuedSendConnection {
 public:
  virtual ~QuarnConcurrentQueuedSendConnection() = default;
  /// Never suspends or blocks; the completion runs exactly once, from any
  /// thread, with null once the bytes are processed or with the error.
  virtual void sendQueued(platform::foundation::Bytes data, std::function<void(std::exception_ptr)> completion) = 0;
};

}  // namespace quarn
