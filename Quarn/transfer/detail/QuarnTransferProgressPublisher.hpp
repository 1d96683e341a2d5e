// The progress half that both transfer handles share: one stream for the
// handle's own consumer and any number of observer streams, each keeping
// only the newest unread value. A value equal to the last one is dropped,
// and nothing is published after the first terminal state, whose publish
// ends every stream. An observer made after the end gets the terminal
// value and then ends, so no late observer waits for ever.
#pragma once

#include <mutex>
#include <optional>

#include "Quarn/foundation/QuarnAsyncBroadcaster.hpp"
#include "Quarn/transfer/QuarnTransferProgress.hpp"
#include "platform/concurrency/AsyncStream.hpp"

namespace quarn::detail {

class QuarnTransferProgressPublisher {
 public:
  using Stream = platform::concurrency::AsyncStream<QuarnTransferProgress>;

  QuarnTransferProgressPublisher();
  QuarnTransferProgressPublisher(const QuarnTransferProgressPublisher&) = delete;
  QuarnTransferProgressPublisher& operator=(const QuarnTransferProgressPublisher&) = delete;

  /// The one stream of the handle's own consumer (the same stream every time).
  [[nodiscard]] Stream progressEvents() const { return events_; }
  /// A stream of every progress published after this call.
  [[nodiscard]] Stream makeProgressObserver();
  /// Publishes unless terminal already or equal to the last value; from any thread.
  void publish(const QuarnTransferProgress& progress);
  /// The last value published, if any.
  [[nodiscard]] std::optional<QuarnTransferProgress> lastProgress() const;

 private:
  QuarnAsyncBroadcaster<QuarnTransferProgress> observers_;
  Stream events_;
  Stream::Continuation eventsContinuation_;
  mutable std::mutex lock_;
  std::optional<QuarnTransferProgress> last_;
  bool isTerminal_ = false;
};

}  // namespace quarn::detail
