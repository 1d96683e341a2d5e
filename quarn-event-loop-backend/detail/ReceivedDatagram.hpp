// One datagram a socket read, with the address it came from: the unit of a
// batch that a datagram channel hands to its handler in one call.
#pragma once

#include "platform/foundation/Bytes.hpp"
#include "quarn-event-loop-backend/detail/SocketAddress.hpp"

namespace quarn::eventloop::detail {

struct ReceivedDatagram {
  SocketAddress sender;
  platform::foundation::Bytes datagram;
};

}  // namespace quarn::eventloop::detail
