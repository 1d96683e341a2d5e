#include "platform/network/TcpConnect.hpp"

#include <functional>

#include <boost/asio/connect.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "platform/concurrency/OneShot.hpp"
#include "platform/concurrency/Runtime.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/network/NetworkError.hpp"
#include "platform/network/detail/AsioSupport.hpp"

namespace platform::network {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// The attempt and its timer share this; whichever ends first resumes the caller.
struct ConnectAttempt {
  explicit ConnectAttempt(const asio::strand<platform::concurrency::Executor>& strand)
      : resolver(strand), socket(strand), timer(strand) {}
  tcp::resolver resolver;
  tcp::socket socket;
  asio::steady_timer timer;
  platform::concurrency::OneShot<int> done;  // the value is unused; the socket is taken from here
  bool finished = false;                     // on the strand

  void end(std::exception_ptr error) {
    if (finished) return;
    finished = true;
    boost::system::error_code ignored;
    resolver.cancel();
    timer.cancel();
    if (error) {
      socket.close(ignored);
      done.resumeThrowing(error);
    } else {
      done.resume(0);
    }
  }
};

}  // namespace

asio::awaitable<tcp::socket> connectTcp(std::string host, std::uint16_t port, std::chrono::nanoseconds timeout) {
  auto executor = co_await asio::this_coro::executor;
  auto strand = platform::concurrency::makeStrand(executor);
  auto attempt = std::make_shared<ConnectAttempt>(strand);

  asio::post(strand, [attempt, host, port, timeout] {
    attempt->timer.expires_after(std::max(timeout, std::chrono::nanoseconds(0)));
    attempt->timer.async_wait([attempt, host, port](const boost::system::error_code& error) {
      if (!error) attempt->end(std::make_exception_ptr(NetworkError::connectTimeout(host, port)));
    });
    attempt->resolver.async_resolve(
        host, std::to_string(port),
        [attempt](const boost::system::error_code& error, tcp::resolver::results_type results) {
          if (attempt->finished) return;
          if (error) return attempt->end(std::make_exception_ptr(detail::networkError(error)));
          asio::async_connect(attempt->socket, results,
                              [attempt](const boost::system::error_code& error, const tcp::endpoint&) {
                                if (attempt->finished) return;
                                attempt->end(error ? std::make_exception_ptr(detail::networkError(error)) : nullptr);
                              });
        });
  });

  std::weak_ptr<ConnectAttempt> weak = attempt;
  // A named handler, not a temporary: the compiler mishandles temporaries of
  // an awaited expression that throws.
  std::function<void()> onCancellation = [weak, strand] {
    asio::post(strand, [weak] {
      if (auto a = weak.lock()) a->end(std::make_exception_ptr(platform::foundation::CancellationError()));
    });
  };
  auto done = attempt->done;
  co_await done.wait(std::move(onCancellation));
  // The attempt has finished on its strand; nothing touches the socket any more.
  auto protocol = attempt->socket.local_endpoint().protocol();
  auto native = attempt->socket.release();
  co_return tcp::socket(executor, protocol, native);
}

}  // namespace platform::network
