#include "quarn-event-loop-backend/detail/Resolver.hpp"

#include <netdb.h>

#include "platform/concurrency/OneShot.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopChannelError.hpp"

namespace quarn::eventloop::detail {

namespace {

struct Lookup {
  uv_getaddrinfo_t request{};
  std::string host;
  std::uint16_t port = 0;
  platform::concurrency::OneShot<SocketAddress> done;
};

void onResolved(uv_getaddrinfo_t* request, int status, addrinfo* result) {
  auto* lookup = static_cast<Lookup*>(request->data);
  if (status != 0 || result == nullptr) {
    lookup->done.resumeThrowing(QuarnEventLoopResolutionError(lookup->host, uv_err_name(status)));
  } else {
    SocketAddress address(result->ai_addr, result->ai_addrlen);
    auto with = SocketAddress::numeric(address.ipText().value_or(""), lookup->port);
    if (address.isIPv6() && address.scopeId() != 0) {
      with = SocketAddress::numeric(address.ipText().value_or("") + "%" + std::to_string(address.scopeId()),
                                    lookup->port);
    }
    if (with) {
      lookup->done.resume(*with);
    } else {
      lookup->done.resumeThrowing(QuarnEventLoopResolutionError(lookup->host, "unusable address"));
    }
  }
  if (result) uv_freeaddrinfo(result);
  delete lookup;
}

}  // namespace

boost::asio::awaitable<SocketAddress> resolve(EventLoop& loop, std::string host, std::uint16_t port) {
  if (auto numeric = SocketAddress::numeric(host, port)) co_return *numeric;
  auto* lookup = new Lookup;
  lookup->host = host;
  lookup->port = port;
  auto done = lookup->done;
  loop.execute([&loop, lookup] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    lookup->request.data = lookup;
    int status = uv_getaddrinfo(loop.uvLoop(), &lookup->request, &onResolved, lookup->host.c_str(), nullptr, &hints);
    if (status != 0) {
      lookup->done.resumeThrowing(QuarnEventLoopResolutionError(lookup->host, uv_err_name(status)));
      delete lookup;
    }
  });
  co_return co_await done.wait();
}

}  // namespace quarn::eventloop::detail
