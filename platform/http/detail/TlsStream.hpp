// What the two Beast sources of this layer share: the session's TLS context
// and the one way a TLS connection is opened (connect, SNI, chain and host
// check, handshake). Included only by those sources.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/system/error_code.hpp>

#include "platform/http/HttpSession.hpp"

namespace platform::http::detail {

using TlsSocket = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

/// The session's TLS context and its count of opened connections.
boost::asio::ssl::context& tlsContext(HttpSession::State& state);
void countOpenedConnection(HttpSession::State& state);

/// Sets SNI (for a name, not an address) and the host check on `stream`,
/// then runs the client handshake. Throws HttpError::tlsFailed with the
/// certificate check's reason when the handshake fails.
boost::asio::awaitable<void> handshakeTls(TlsSocket& stream, const std::string& host);

/// Throws HttpError::invalidRequest when a header name is no token or a value holds a line break.
void validateHeaders(const std::vector<HttpHeader>& headers);

/// An error of a read or write as this layer reports it: tooLarge for a
/// parser's limit, connectionClosed for an end of stream or reset, else invalidResponse.
[[noreturn]] void throwTransferError(const boost::system::error_code& error);

}  // namespace platform::http::detail
