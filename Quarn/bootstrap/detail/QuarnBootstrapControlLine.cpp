#include "Quarn/bootstrap/detail/QuarnBootstrapControlLine.hpp"

#include <algorithm>
#include <cerrno>
#include <string>

#include "Quarn/bootstrap/QuarnBootstrapControlError.hpp"

namespace quarn::detail {

namespace pf = platform::foundation;
namespace pn = platform::network;
using boost::asio::awaitable;

awaitable<void> startAndAwaitReady(const std::shared_ptr<pn::StreamConnection>& connection) {
  try {
    co_await connection->start();
  } catch (const pn::NetworkError& error) {
    if (error.posixCode() == pf::PosixErrorCode::ecanceled) {
      throw QuarnBootstrapControlError::connectionFailed("Connection cancelled.");
    }
    throw QuarnBootstrapControlError::connectionFailed(error.description());
  }
}

awaitable<pf::Bytes> receiveLine(const std::shared_ptr<pn::StreamConnection>& connection, std::size_t maxBytes,
                                 const LineTexts& texts) {
  pf::Bytes buffer;
  for (;;) {
    pn::ReceivedBytes chunk;
    try {
      chunk = co_await connection->receive(1, lineReceiveBytes);
    } catch (const pn::NetworkError& error) {
      throw QuarnBootstrapControlError::connectionFailed(error.description());
    }
    if (chunk.data.empty()) {
      throw QuarnBootstrapControlError::connectionFailed(chunk.isComplete ? texts.closed : texts.noData);
    }
    auto newline = std::find(chunk.data.begin(), chunk.data.end(), std::uint8_t{0x0A});
    buffer.insert(buffer.end(), chunk.data.begin(), newline);
    if (newline != chunk.data.end()) co_return buffer;
    if (buffer.size() > maxBytes) {
      throw QuarnBootstrapControlError::protocolViolation(std::string(texts.overflowPrefix) + std::to_string(maxBytes) +
                                                          " bytes.");
    }
  }
}

awaitable<void> sendLine(const std::shared_ptr<pn::StreamConnection>& connection, pf::Bytes bytes, bool isLast) {
  try {
    co_await connection->send(std::move(bytes), isLast);
  } catch (const pn::NetworkError& error) {
    throw QuarnBootstrapControlError::connectionFailed(error.description());
  }
}

}  // namespace quarn::detail
