#include "platform/concurrency/Sleep.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/concurrency/Cancellation.hpp"
#include "platform/foundation/Error.hpp"

namespace platform::concurrency {

boost::asio::awaitable<void> sleepUntil(ContinuousInstant deadline) {
  co_await checkCancellation();
  boost::asio::basic_waitable_timer<ContinuousClock> timer(co_await boost::asio::this_coro::executor, deadline);
  auto [ec] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  if (ec) throw platform::foundation::CancellationError();
}

boost::asio::awaitable<void> sleepFor(ContinuousClock::duration duration) {
  co_await sleepUntil(ContinuousClock::now() + duration);
}

}  // namespace platform::concurrency
