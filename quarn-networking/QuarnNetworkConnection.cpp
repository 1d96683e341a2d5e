#include "quarn-networking/QuarnNetworkConnection.hpp"

#include <utility>

namespace quarn::networking {

boost::asio::awaitable<void> QuarnNetworkConnection::sendWithHeader(platform::foundation::Bytes header,
                                                                    platform::foundation::Bytes data) {
  header.insert(header.end(), data.begin(), data.end());
  data = platform::foundation::Bytes();
  auto sent = send(std::move(header));
  co_await std::move(sent);
}

}  // namespace quarn::networking
