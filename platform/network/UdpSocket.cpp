#include "platform/network/UdpSocket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/network/NetworkError.hpp"
#include "platform/network/detail/AsioSupport.hpp"

namespace platform::network {

namespace asio = boost::asio;
using udp = asio::ip::udp;

asio::awaitable<std::unique_ptr<UdpSocket>> UdpSocket::open(UdpSocketOptions options) {
  auto executor = co_await asio::this_coro::executor;
  boost::system::error_code error;
  auto address = asio::ip::make_address(options.bindAddress, error);
  if (error) throw NetworkError::fromErrno(EADDRNOTAVAIL);
  udp::socket socket(executor);
  udp::endpoint local(address, options.bindPort);
  socket.open(local.protocol(), error);
  if (!error && options.broadcast) socket.set_option(asio::socket_base::broadcast(true), error);
  if (!error) socket.bind(local, error);
  if (error) throw detail::networkError(error);
  co_return std::make_unique<UdpSocket>(std::move(socket));
}

asio::awaitable<void> UdpSocket::sendTo(platform::foundation::Bytes datagram, std::string address,
                                        std::uint16_t port) {
  boost::system::error_code error;
  auto to = asio::ip::make_address(address, error);
  if (error) throw NetworkError::fromErrno(EINVAL);
  auto [sendError, sent] = co_await socket_.async_send_to(asio::buffer(datagram.data(), datagram.size()),
                                                          udp::endpoint(to, port),
                                                          asio::as_tuple(asio::use_awaitable));
  if (sendError) throw detail::networkError(sendError);
  if (sent != datagram.size()) throw NetworkError::fromErrno(EMSGSIZE);
}

asio::awaitable<UdpDatagram> UdpSocket::receive(std::size_t maximumLength) {
  UdpDatagram datagram;
  datagram.data.resize(std::min<std::size_t>(maximumLength, 65535));
  udp::endpoint from;
  auto [error, n] = co_await socket_.async_receive_from(asio::buffer(datagram.data), from,
                                                        asio::as_tuple(asio::use_awaitable));
  if (error) throw detail::networkError(error);
  datagram.data.resize(n);
  datagram.senderAddress = from.address().to_string();
  datagram.senderPort = from.port();
  co_return datagram;
}

void UdpSocket::close() {
  boost::system::error_code error;
  socket_.close(error);
  if (error) throw detail::networkError(error);
}

std::uint16_t UdpSocket::localPort() const {
  boost::system::error_code error;
  auto local = socket_.local_endpoint(error);
  return error ? 0 : local.port();
}

}  // namespace platform::network
