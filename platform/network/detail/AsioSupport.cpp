#include "platform/network/detail/AsioSupport.hpp"

#include <netdb.h>

#include <boost/asio/error.hpp>

namespace platform::network::detail {

NetworkError networkError(const boost::system::error_code& error) {
  if (error.category() == boost::asio::error::get_netdb_category() ||
      error.category() == boost::asio::error::get_addrinfo_category())
    return NetworkError::dns(error.value(), error.message());
  if (error == boost::asio::error::operation_aborted) return NetworkError::fromErrno(ECANCELED);
  if (error == boost::asio::error::eof) return NetworkError::fromErrno(ENOTCONN);
  if (error.category() == boost::system::system_category() || error.category() == boost::system::generic_category())
    return NetworkError::fromErrno(error.value());
  return NetworkError::fromErrno(EIO);
}

std::string describeEndpoint(const boost::asio::ip::address& address, unsigned short port) {
  if (address.is_v6()) {
    auto v6 = address.to_v6();
    if (v6.is_v4_mapped())
      return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string() + ":" + std::to_string(port);
    return "[" + v6.to_string() + "]:" + std::to_string(port);
  }
  return address.to_string() + ":" + std::to_string(port);
}

}  // namespace platform::network::detail
