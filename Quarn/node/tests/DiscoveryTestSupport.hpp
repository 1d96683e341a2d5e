// Shared by the discovery tests: running a step on the main executor.
#pragma once

#include <type_traits>

#include "platform/concurrency/Actor.hpp"
#include "test-support/TestSupport.hpp"

namespace quarn::discoverytest {

/// Runs `body` on the main executor and waits for its value.
template <typename F>
auto onMainExecutor(F body) {
  namespace pc = platform::concurrency;
  using T = decltype(body());
  if constexpr (std::is_void_v<T>) {
    testsupport::runAwaitable(pc::runOn(pc::mainExecutor(), [&]() -> boost::asio::awaitable<void> {
      body();
      co_return;
    }));
  } else {
    return testsupport::runAwaitable(
        pc::runOn(pc::mainExecutor(), [&]() -> boost::asio::awaitable<T> { co_return body(); }));
  }
}

}  // namespace quarn::discoverytest
