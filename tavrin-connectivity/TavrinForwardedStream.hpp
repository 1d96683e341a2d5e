// A product sequence fed from a library sequence by one task of its own:
// each element goes through `step`, which yields what it makes into the new
// stream and answers whether to go on. The new stream finishes when the
// source ends or `step` stops, and the task is cancelled when the new
// stream terminates (its consumer gone or cancelled).
//
//   auto out = forwardedStream<Progress>(std::move(library), BufferingPolicy::bufferingNewest(1),
//       [](LibraryProgress p, const AsyncStream<Progress>::Continuation& to) -> awaitable<bool> {
//         to.yield(Progress(p));
//         co_return true;
//       });
#pragma once

#include <functional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "platform/concurrency/AsyncStream.hpp"
#include "platform/concurrency/Task.hpp"

namespace tavrin::connectivity {

template <typename Out, typename In>
using TavrinForwardingStep = std::function<boost::asio::awaitable<bool>(
    In, const typename platform::concurrency::AsyncStream<Out>::Continuation&)>;

template <typename Out, typename In>
[[nodiscard]] platform::concurrency::AsyncStream<Out> forwardedStream(platform::concurrency::AsyncStream<In> source,
                                                                      platform::concurrency::BufferingPolicy policy,
                                                                      TavrinForwardingStep<Out, In> step) {
  using platform::concurrency::AsyncStream;
  auto [stream, continuation] = AsyncStream<Out>::makeStream(policy);
  auto task = platform::concurrency::Task<void>::spawn(
      [source = std::move(source), continuation, step = std::move(step)]() -> boost::asio::awaitable<void> {
        while (auto element = co_await source.next()) {
          if (!co_await step(std::move(*element), continuation)) break;
        }
        continuation.finish();
      });
  continuation.setOnTermination([task](platform::concurrency::StreamTermination) { task.cancel(); });
  return std::move(stream);
}

}  // namespace tavrin::connectivity
