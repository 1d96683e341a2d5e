// Makes each queued item's completion run exactly once, whoever reports it:
// the session's send path, an expiry, a queue limit or a closed queue.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "Quarn/session-records/QuarnQueuedUnreliableSendOptions.hpp"

namespace quarn::detail {

class QuarnQueuedUnreliableBatchCompletionGate {
 public:
  explicit QuarnQueuedUnreliableBatchCompletionGate(std::vector<QuarnQueuedUnreliableSendCompletion> completions)
      : completed_(completions.size(), false), completions_(std::move(completions)) {}

  /// Completes entry i once; out of range or already completed does nothing.
  /// The completion runs after the lock is released.
  void complete(std::size_t i, std::exception_ptr error) {
    QuarnQueuedUnreliableSendCompletion completion;
    {
      std::lock_guard guard(lock_);
      if (i >= completed_.size() || completed_[i]) return;
      completed_[i] = true;
      completion = completions_[i];
    }
    if (completion) completion(std::move(error));
  }

  [[nodiscard]] std::size_t size() const noexcept { return completions_.size(); }

 private:
  std::mutex lock_;
  std::vector<bool> completed_;
  const std::vector<QuarnQueuedUnreliableSendCompletion> completions_;
};

}  // namespace quarn::detail
