// One line over a stream connection, as the bootstrap control server and
// client both read and write it: start and wait until ready, read up to the
// first line feed in receives of 1 to 4,096 bytes, send whole.
#pragma once

#include <cstddef>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "platform/foundation/Bytes.hpp"
#include "platform/network/StreamConnection.hpp"

namespace quarn::detail {

/// The texts of the two short-read cases and the overflow's prefix, which differ between the two sides.
struct LineTexts {
  const char* noData;
  const char* closed;
  const char* overflowPrefix;
};

constexpr std::size_t lineReceiveBytes = 4'096;

/// Starts the connection and waits until it is ready. Throws
/// QuarnBootstrapControlError.connectionFailed: "Connection cancelled." when
/// cancelled, else the network error's description.
boost::asio::awaitable<void> startAndAwaitReady(const std::shared_ptr<platform::network::StreamConnection>& connection);

/// The bytes before the first line feed; bytes after it are dropped. Throws
/// connectionFailed with `texts.noData` / `texts.closed` for the two
/// short-read cases or the network error's description, and
/// protocolViolation `overflowPrefix` + maxBytes + " bytes." when more than
/// `maxBytes` arrive without a line feed (tested after each receive).
boost::asio::awaitable<platform::foundation::Bytes> receiveLine(
    const std::shared_ptr<platform::network::StreamConnection>& connection, std::size_t maxBytes, const LineTexts& texts);

/// Sends the bytes whole and waits until they are written, closing the
/// sending side after them when `isLast`; throws connectionFailed with the
/// network error's description.
boost::asio::awaitable<void> sendLine(const std::shared_ptr<platform::network::StreamConnection>& connection,
                                      platform::foundation::Bytes bytes, bool isLast = false);

}  // namespace quarn::detail
