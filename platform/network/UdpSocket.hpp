// A UDP socket for sending datagrams to IPv4 or IPv6 addresses, optionally
// allowed to broadcast, with the local address and port it binds to
// injectable (0.0.0.0 and a system-chosen port by default).
//
//   auto s = co_await UdpSocket::open({.broadcast = true});
//   co_await s->sendTo(packet, "192.0.2.255", 9);
//   s->close();
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include "platform/foundation/Bytes.hpp"

namespace platform::network {

struct UdpSocketOptions {
  std::string bindAddress = "0.0.0.0";
  std::uint16_t bindPort = 0;
  /// SO_BROADCAST.
  bool broadcast = false;
};

struct UdpDatagram {
  platform::foundation::Bytes data;
  std::string senderAddress;
  std::uint16_t senderPort = 0;
};

class UdpSocket {
 public:
  /// Opens and binds on the calling coroutine's executor; throws NetworkError.
  static boost::asio::awaitable<std::unique_ptr<UdpSocket>> open(UdpSocketOptions options);

  /// Sends one datagram to an address literal; throws NetworkError.
  boost::asio::awaitable<void> sendTo(platform::foundation::Bytes datagram, std::string address,
                                      std::uint16_t port);
  /// Waits for one datagram of at most `maximumLength` bytes; throws NetworkError.
  boost::asio::awaitable<UdpDatagram> receive(std::size_t maximumLength = 65535);
  /// Closes the socket; throws NetworkError when the system refuses.
  void close();

  [[nodiscard]] std::uint16_t localPort() const;

  explicit UdpSocket(boost::asio::ip::udp::socket socket) : socket_(std::move(socket)) {}

 private:
  boost::asio::ip::udp::socket socket_;
};

}  // namespace platform::network
