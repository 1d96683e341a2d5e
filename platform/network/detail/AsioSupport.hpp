// Conversions between Asio's values and the network layer's.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <string>

#include "platform/network/NetworkError.hpp"

namespace platform::network::detail {

/// The network error for a failed Asio operation.
[[nodiscard]] NetworkError networkError(const boost::system::error_code& error);
/// "127.0.0.1:5000" or "[::1]:5000"; an IPv4-mapped IPv6 address is written as IPv4.
[[nodiscard]] std::string describeEndpoint(const boost::asio::ip::address& address, unsigned short port);
/// The first address of `host` for UDP (a blocking look-up: run it on the
/// blocking-work pool); throws NetworkError::dns when there is none.
[[nodiscard]] boost::asio::ip::udp::endpoint lookUpUdp(const std::string& host, std::uint16_t port);

}  // namespace platform::network::detail
