// Host and port to a socket address. A numeric host is parsed inline; a name
// is looked up with uv_getaddrinfo, whose blocking work runs off the loops
// (on libuv's worker threads) and whose answer comes back on the loop.
#pragma once

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "quarn-event-loop-backend/detail/EventLoop.hpp"
#include "quarn-event-loop-backend/detail/SocketAddress.hpp"

namespace quarn::eventloop::detail {

/// The first address the name resolves to; throws QuarnEventLoopResolutionError.
boost::asio::awaitable<SocketAddress> resolve(EventLoop& loop, std::string host, std::uint16_t port);

}  // namespace quarn::eventloop::detail
