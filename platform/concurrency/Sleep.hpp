// Sleeping in a coroutine, on the continuous clock. Both throw
// platform::foundation::CancellationError when the task is cancelled before
// or during the sleep.
//
//   co_await sleepFor(std::chrono::milliseconds(50));
//   co_await sleepUntil(ContinuousClock::now() + std::chrono::seconds(1));
#pragma once

#include <boost/asio/awaitable.hpp>

#include "platform/concurrency/Clocks.hpp"

namespace platform::concurrency {

boost::asio::awaitable<void> sleepUntil(ContinuousInstant deadline);
boost::asio::awaitable<void> sleepFor(ContinuousClock::duration duration);

}  // namespace platform::concurrency
