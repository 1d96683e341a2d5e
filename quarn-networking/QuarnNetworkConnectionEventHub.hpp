// The event-stream half of a connection, for backends: hands out any number
// of event streams with the contract's rules (16 newest undelivered events
// each; a new stream first gets the current path, then the final event when
// the connection has already ended) and fans every path change and the final
// event out to all of them. Thread-safe; never blocks on a consumer.
//
//   QuarnNetworkConnectionEventHub hub;
//   auto stream = hub.makeStream();
//   hub.publishPath(path);
//   hub.finish(QuarnNetworkConnectionEvent::makeCancelled());   // ends every stream
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "platform/concurrency/AsyncStream.hpp"
#include "quarn-networking/QuarnNetworkConnectionEvent.hpp"

namespace quarn::networking {

class QuarnNetworkConnectionEventHub {
 public:
  using Stream = platform::concurrency::AsyncStream<QuarnNetworkConnectionEvent>;

  QuarnNetworkConnectionEventHub() = default;
  QuarnNetworkConnectionEventHub(const QuarnNetworkConnectionEventHub&) = delete;
  QuarnNetworkConnectionEventHub& operator=(const QuarnNetworkConnectionEventHub&) = delete;
  ~QuarnNetworkConnectionEventHub();

  /// A new, independent stream.
  [[nodiscard]] Stream makeStream();
  /// Records the path and sends it to every open stream; ignored after finish().
  void publishPath(const QuarnNetworkPath& path);
  /// Sends the final event (failed or cancelled) and ends every stream; only
  /// the first call counts.
  void finish(const QuarnNetworkConnectionEvent& finalEvent);

  [[nodiscard]] std::optional<QuarnNetworkPath> currentPath() const;
  [[nodiscard]] bool isFinished() const;

 private:
  mutable std::mutex lock_;
  std::optional<QuarnNetworkPath> path_;
  std::optional<QuarnNetworkConnectionEvent> final_;
  std::vector<Stream::Continuation> continuations_;
};

}  // namespace quarn::networking
