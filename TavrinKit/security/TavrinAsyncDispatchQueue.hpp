// The kit's serial asynchronous work queue: elements handed in from any
// thread reach the handler one at a time, in order, on one worker task;
// finish() or destruction stops it. The networking library's queue has
// exactly this design, so the kit uses it under its own name.
//
//   TavrinAsyncDispatchQueue<Update> queue(std::nullopt, BufferingPolicy::bufferingNewest(8),
//                                          [](Update u) -> awaitable<void> { co_await apply(u); });
//   queue.yield(update);
#pragma once

#include "Quarn/foundation/QuarnAsyncDispatchQueue.hpp"

namespace tavrin::kit {

template <typename Element>
using TavrinAsyncDispatchQueue = quarn::QuarnAsyncDispatchQueue<Element>;

}  // namespace tavrin::kit
