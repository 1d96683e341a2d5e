#include "Quarn/transfer/detail/QuarnTransferProgressPublisher.hpp"

namespace quarn::detail {

namespace pc = platform::concurrency;

QuarnTransferProgressPublisher::QuarnTransferProgressPublisher() : observers_(pc::BufferingPolicy::bufferingNewest(1)) {
  auto [stream, continuation] = Stream::makeStream(pc::BufferingPolicy::bufferingNewest(1));
  events_ = std::move(stream);
  eventsContinuation_ = std::move(continuation);
}

QuarnTransferProgressPublisher::Stream QuarnTransferProgressPublisher::makeProgressObserver() {
  std::optional<QuarnTransferProgress> terminal;
  {
    std::lock_guard guard(lock_);
    if (isTerminal_) terminal = last_;
  }
  if (!terminal) return observers_.makeStream();
  auto [stream, continuation] = Stream::makeStream(pc::BufferingPolicy::bufferingNewest(1));
  (void)continuation.yield(*terminal);
  continuation.finish();
  return std::move(stream);
}

void QuarnTransferProgressPublisher::publish(const QuarnTransferProgress& progress) {
  bool terminal = false;
  {
    std::lock_guard guard(lock_);
    if (isTerminal_ || last_ == progress) return;
    last_ = progress;
    isTerminal_ = terminal = isTerminal(progress.state);
  }
  (void)eventsContinuation_.yield(progress);
  (void)observers_.yield(progress);
  if (terminal) {
    eventsContinuation_.finish();
    observers_.finish();
  }
}

std::optional<QuarnTransferProgress> QuarnTransferProgressPublisher::lastProgress() const {
  std::lock_guard guard(lock_);
  return last_;
}

}  // namespace quarn::detail
