#include "platform/network/TcpConnect.hpp"

#include <boost/asio/this_coro.hpp>

#include "platform/concurrency/DeadlineRace.hpp"
#include "platform/network/NetworkError.hpp"
#include "platform/network/TcpConnection.hpp"

namespace platform::network {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

asio::awaitable<tcp::socket> connectTcp(std::string host, std::uint16_t port, std::chrono::nanoseconds timeout) {
  auto executor = co_await asio::this_coro::executor;
  auto connection = TcpConnection::create(host, port, {.noDelay = false, .waitOnConnectFailure = false});
  platform::concurrency::DeadlineRaceOptions options;
  options.onTimeout = [connection] { connection->cancel(); };
  options.timeoutError = [host, port] { return std::make_exception_ptr(NetworkError::connectTimeout(host, port)); };
  options.operationStrand = connection->strand();
  auto connect = [connection]() { return connection->start(); };
  try {
    co_await platform::concurrency::raceDeadline(platform::concurrency::ContinuousClock::now() + timeout, connect,
                                                 std::move(options));
  } catch (...) {
    connection->cancel();
    throw;
  }
  co_return co_await connection->releaseSocket(executor);
}

}  // namespace platform::network
