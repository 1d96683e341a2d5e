// Connecting a plain TCP socket to a host and port within a time limit, for
// callers that drive the socket themselves (an SSH client, a probe). The
// call returns at the limit even when name resolution hangs.
//
//   auto socket = co_await connectTcp("127.0.0.1", 22, std::chrono::seconds(10));
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace platform::network {

/// Resolves `host` (a name or an address literal) and connects to the first
/// address that answers, on the calling coroutine's executor. Throws
/// NetworkError: connectTimeout when `timeout` passes first, posix for a
/// refused or unreachable connect, dns when the name does not resolve; and
/// CancellationError when the calling task is cancelled.
boost::asio::awaitable<boost::asio::ip::tcp::socket> connectTcp(std::string host, std::uint16_t port,
                                                                 std::chrono::nanoseconds timeout);

}  // namespace platform::network
