#include "quarn-networking/QuarnNetworkConnectionEventHub.hpp"

#include "quarn-networking/QuarnNetworkConnection.hpp"

namespace quarn::networking {

using platform::concurrency::BufferingPolicy;
using platform::concurrency::YieldResult;

QuarnNetworkConnectionEventHub::~QuarnNetworkConnectionEventHub() {
  std::vector<Stream::Continuation> open;
  {
    std::lock_guard guard(lock_);
    open.swap(continuations_);
  }
  for (auto& continuation : open) continuation.finish();
}

QuarnNetworkConnectionEventHub::Stream QuarnNetworkConnectionEventHub::makeStream() {
  auto [stream, continuation] =
      Stream::makeStream(BufferingPolicy::bufferingNewest(QuarnNetworkConnection::eventStreamBufferLimit));
  std::lock_guard guard(lock_);
  if (path_) continuation.yield(QuarnNetworkConnectionEvent::makePath(*path_));
  if (final_) {
    continuation.yield(*final_);
    continuation.finish();
  } else {
    continuations_.push_back(continuation);
  }
  return std::move(stream);
}

// Yielding never runs a consumer inline (a waiting consumer is resumed through
// its own executor), so it is done under the lock: every stream sees the
// events in the order they were published.
void QuarnNetworkConnectionEventHub::publishPath(const QuarnNetworkPath& path) {
  std::lock_guard guard(lock_);
  if (final_) return;
  path_ = path;
  // Streams whose consumers went away answer "terminated" and are forgotten,
  // so the list stays bounded by the streams still read.
  std::erase_if(continuations_, [&path](const Stream::Continuation& continuation) {
    return continuation.yield(QuarnNetworkConnectionEvent::makePath(path)) == YieldResult::terminated;
  });
}

void QuarnNetworkConnectionEventHub::finish(const QuarnNetworkConnectionEvent& finalEvent) {
  std::lock_guard guard(lock_);
  if (final_) return;
  final_ = finalEvent;
  for (const auto& continuation : continuations_) {
    continuation.yield(finalEvent);
    continuation.finish();
  }
  continuations_.clear();
}

std::optional<QuarnNetworkPath> QuarnNetworkConnectionEventHub::currentPath() const {
  std::lock_guard guard(lock_);
  return path_;
}

bool QuarnNetworkConnectionEventHub::isFinished() const {
  std::lock_guard guard(lock_);
  return final_.has_value();
}

}  // namespace quarn::networking
