#include "platform/network/detail/AsioSupport.hpp"

#include <netdb.h>

#include <cstring>
#include <optional>

#include <boost/asio/error.hpp>

#include "platform/concurrency/BlockingWork.hpp"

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

boost::asio::ip::udp::endpoint lookUpUdp(const std::string& host, std::uint16_t port) {
  using udp = boost::asio::ip::udp;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* results = nullptr;
  PLATFORM_ASSERT_MAY_BLOCK("getaddrinfo");
  int status = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &results);
  if (status != 0) throw NetworkError::dns(status, ::gai_strerror(status));
  std::optional<udp::endpoint> found;
  for (auto* r = results; r && !found; r = r->ai_next) {
    udp::endpoint endpoint;
    if (r->ai_addrlen > endpoint.capacity()) continue;
    std::memcpy(endpoint.data(), r->ai_addr, r->ai_addrlen);
    endpoint.resize(r->ai_addrlen);
    found = endpoint;
  }
  ::freeaddrinfo(results);
  if (!found) throw NetworkError::dns(EAI_NONAME, ::gai_strerror(EAI_NONAME));
  return *found;
}

}  // namespace platform::network::detail
