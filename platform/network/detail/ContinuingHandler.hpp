// A socket completion handler that Asio treats as the continuation of the
// code that started the operation. An operation that finishes at once (bytes
// were already there, the socket had room, a connection was already waiting
// to be accepted) then completes on the thread that started it, after the
// current handler, instead of waking another pool thread for it; each such
// wake-up costs more than the transfer of a whole chunk, and on a chain of
// operations such as the accept loop it lies on the path of every step.
//
//   socket_.async_read_some(buffer, detail::continuing(asio::bind_executor(strand_, handler)));
#pragma once

#include <type_traits>
#include <utility>

#include <boost/asio/associator.hpp>

namespace platform::network::detail {

template <typename Handler>
class ContinuingHandler {
 public:
  explicit ContinuingHandler(Handler handler) : handler_(std::move(handler)) {}
  template <typename... Args>
  void operator()(Args&&... args) {
    std::move(handler_)(std::forward<Args>(args)...);
  }
  [[nodiscard]] const Handler& get() const noexcept { return handler_; }
  friend bool asio_handler_is_continuation(ContinuingHandler*) { return true; }

 private:
  Handler handler_;
};

template <typename Handler>
ContinuingHandler<std::decay_t<Handler>> continuing(Handler&& handler) {
  return ContinuingHandler<std::decay_t<Handler>>(std::forward<Handler>(handler));
}

}  // namespace platform::network::detail

// The wrapped handler's executor, cancellation slot and allocator are its own.
template <template <typename, typename> class Associator, typename Handler, typename DefaultCandidate>
struct boost::asio::associator<Associator, platform::network::detail::ContinuingHandler<Handler>, DefaultCandidate> {
  using type = typename Associator<Handler, DefaultCandidate>::type;
  static type get(const platform::network::detail::ContinuingHandler<Handler>& h) noexcept {
    return Associator<Handler, DefaultCandidate>::get(h.get());
  }
  static auto get(const platform::network::detail::ContinuingHandler<Handler>& h, const DefaultCandidate& c) noexcept
      -> decltype(Associator<Handler, DefaultCandidate>::get(h.get(), c)) {
    return Associator<Handler, DefaultCandidate>::get(h.get(), c);
  }
};
