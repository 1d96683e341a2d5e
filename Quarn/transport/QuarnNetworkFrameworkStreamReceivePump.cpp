#include "Quarn/transport/QuarnNetworkFrameworkStreamReceivePump.hpp"

#include <algorithm>
#include <utility>

#include "platform/concurrency/Cancellation.hpp"
#include "platform/foundation/Error.hpp"

namespace quarn {
namespace {

using networking::QuarnNetworkError;
using networking::QuarnNetworkErrorCode;
constexpr std::size_t streamCompactionThreshold = 1024;

}  // namespace

std::shared_ptr<QuarnNetworkFrameworkStreamReceivePump> QuarnNetworkFrameworkStreamReceivePump::make(
    std::unique_ptr<QuarnNetworkFrameworkStreamReceiveDriver> driver, std::int64_t maximumReceiveBytes,
    std::int64_t maximumQueuedBytes, std::int64_t maximumQueuedChunkCount) {
  return std::shared_ptr<QuarnNetworkFrameworkStreamReceivePump>(new QuarnNetworkFrameworkStreamReceivePump(
      std::move(driver), maximumReceiveBytes, maximumQueuedBytes, maximumQueuedChunkCount));
}

QuarnNetworkFrameworkStreamReceivePump::QuarnNetworkFrameworkStreamReceivePump(
    std::unique_ptr<QuarnNetworkFrameworkStreamReceiveDriver> driver, std::int64_t maximumReceiveBytes,
    std::int64_t maximumQueuedBytes, std::int64_t maximumQueuedChunkCount)
    : driver_(std::move(driver)),
      maximumReceiveBytes_(std::min(std::max<std::int64_t>(maximumReceiveBytes, 1),
                                    std::max<std::int64_t>(maximumQueuedBytes, 1))),
      maximumQueuedBytes_(std::max<std::int64_t>(maximumQueuedBytes, 1)),
      maximumQueuedChunkCount_(std::max<std::int64_t>(maximumQueuedChunkCount, 1)) {}

void QuarnNetworkFrameworkStreamReceivePump::Resumption::run() {
  if (!waiter) return;
  if (bytes) {
    waiter->continuation.resume(std::move(bytes));
  } else if (error) {
    waiter->continuation.resumeThrowing(error);
  } else {
    waiter->continuation.resume(std::nullopt);
  }
}

std::int64_t QuarnNetworkFrameworkStreamReceivePump::unreadChunkCountLocked() const {
  return static_cast<std::int64_t>(queuedChunks_.size() - queuedChunkHeadIndex_);
}

std::int64_t QuarnNetworkFrameworkStreamReceivePump::queuedBytesForTesting() const {
  std::lock_guard guard(lock_);
  return queuedChunkBytes_;
}

bool QuarnNetworkFrameworkStreamReceivePump::hasWaitingReaderForTesting() const {
  std::lock_guard guard(lock_);
  return receiveWaiter_.has_value();
}

std::exception_ptr QuarnNetworkFrameworkStreamReceivePump::terminalErrorLocked() const {
  if (!terminalState_) return nullptr;
  if (const auto* failed = std::get_if<Failed>(&*terminalState_)) return std::make_exception_ptr(failed->error);
  if (const auto* cancelled = std::get_if<Cancelled>(&*terminalState_)) return std::make_exception_ptr(cancelled->error);
  return nullptr;
}

void QuarnNetworkFrameworkStreamReceivePump::armLocked() {
  if (!started_ || terminalState_ || receiveArmed_) return;
  if (unreadChunkCountLocked() >= maximumQueuedChunkCount_) return;
  if (queuedChunkBytes_ > maximumQueuedBytes_ - maximumReceiveBytes_) return;
  receiveArmed_ = true;
  const auto generation = callbackGeneration_;
  std::weak_ptr<QuarnNetworkFrameworkStreamReceivePump> weak = weak_from_this();
  driver_->armReceive(maximumReceiveBytes_, [weak, generation](QuarnNetworkFrameworkStreamReceiveEvent event) {
    if (auto self = weak.lock()) self->handle(std::move(event), generation);
  });
}

platform::foundation::Bytes QuarnNetworkFrameworkStreamReceivePump::takeLocked(std::int64_t n) {
  auto& head = queuedChunks_[queuedChunkHeadIndex_];
  const auto remaining = static_cast<std::int64_t>(head.size() - queuedChunkHeadOffset_);
  const auto take = std::min(remaining, n);
  Bytes out;
  if (queuedChunkHeadOffset_ == 0 && take == static_cast<std::int64_t>(head.size())) {
    out = std::move(head);
  } else {
    const auto first = head.begin() + static_cast<std::ptrdiff_t>(queuedChunkHeadOffset_);
    out.assign(first, first + static_cast<std::ptrdiff_t>(take));
  }
  queuedChunkBytes_ -= take;
  if (n < remaining) {
    queuedChunkHeadOffset_ += static_cast<std::size_t>(take);
    return out;
  }
  ++queuedChunkHeadIndex_;
  queuedChunkHeadOffset_ = 0;
  if (queuedChunkHeadIndex_ >= streamCompactionThreshold && 2 * queuedChunkHeadIndex_ >= queuedChunks_.size()) {
    queuedChunks_.erase(queuedChunks_.begin(), queuedChunks_.begin() + static_cast<std::ptrdiff_t>(queuedChunkHeadIndex_));
    queuedChunkHeadIndex_ = 0;
  } else if (queuedChunkHeadIndex_ == queuedChunks_.size()) {
    queuedChunks_.clear();
    queuedChunkHeadIndex_ = 0;
  }
  return out;
}

void QuarnNetworkFrameworkStreamReceivePump::endLocked(TerminalState state, Resumption& resumption) {
  terminalState_ = std::move(state);
  ++callbackGeneration_;
  receiveArmed_ = false;
  if (queuedChunkBytes_ == 0 && receiveWaiter_) {
    resumption.waiter = std::move(receiveWaiter_);
    receiveWaiter_.reset();
    resumption.error = terminalErrorLocked();
  }
}

void QuarnNetworkFrameworkStreamReceivePump::start() {
  std::lock_guard guard(lock_);
  if (started_ || terminalState_) return;
  started_ = true;
  ++callbackGeneration_;
  armLocked();
}

void QuarnNetworkFrameworkStreamReceivePump::handle(QuarnNetworkFrameworkStreamReceiveEvent event,
                                                    std::uint64_t generation) {
  Resumption resumption;
  {
    std::lock_guard guard(lock_);
    if (!started_ || terminalState_ || !receiveArmed_ || generation != callbackGeneration_) return;
    receiveArmed_ = false;
    if (auto* error = std::get_if<QuarnNetworkError>(&event.value)) {
      endLocked(Failed{*error}, resumption);
    } else if (std::holds_alternative<QuarnNetworkFrameworkStreamReceiveEvent::Closed>(event.value)) {
      endLocked(Closed{}, resumption);
    } else {
      auto& chunk = std::get<QuarnNetworkFrameworkStreamReceiveEvent::Chunk>(event.value);
      const auto size = static_cast<std::int64_t>(chunk.bytes.size());
      if (size == 0 || size > maximumReceiveBytes_ || maximumQueuedBytes_ - queuedChunkBytes_ < size ||
          unreadChunkCountLocked() >= maximumQueuedChunkCount_) {
        endLocked(Failed{QuarnNetworkError(QuarnNetworkErrorCode::other, capacityExceededDetail)}, resumption);
      } else {
        queuedChunks_.push_back(std::move(chunk.bytes));
        queuedChunkBytes_ += size;
        if (receiveWaiter_) {
          resumption.waiter = std::move(receiveWaiter_);
          receiveWaiter_.reset();
          resumption.bytes = takeLocked(resumption.waiter->maximumBytes);
        }
        if (chunk.endOfStream) {
          terminalState_ = Closed{};
          ++callbackGeneration_;
        } else {
          armLocked();
        }
      }
    }
  }
  resumption.run();
}

boost::asio::awaitable<std::optional<platform::foundation::Bytes>> QuarnNetworkFrameworkStreamReceivePump::receive(
    std::int64_t maximumBytes) {
  if (maximumBytes < 1) {
    throw QuarnNetworkError(QuarnNetworkErrorCode::invalidConfiguration, "Receive limit must be positive.");
  }
  co_await platform::concurrency::checkCancellation();
  platform::concurrency::OneShot<std::optional<Bytes>> continuation;
  std::uint64_t id = 0;
  {
    std::lock_guard guard(lock_);
    if (queuedChunkBytes_ > 0) {
      auto bytes = takeLocked(maximumBytes);
      armLocked();
      co_return std::optional<Bytes>(std::move(bytes));
    }
    if (terminalState_) {
      if (auto error = terminalErrorLocked()) std::rethrow_exception(error);
      co_return std::nullopt;
    }
    if (receiveWaiter_) {
      throw QuarnNetworkError(QuarnNetworkErrorCode::invalidConfiguration,
                              "Concurrent receives on one Quarn network connection are not supported.");
    }
    id = ++nextWaiterID_;
    receiveWaiter_ = ReceiveWaiter{id, maximumBytes, continuation};
    armLocked();
  }
  std::weak_ptr<QuarnNetworkFrameworkStreamReceivePump> weak = weak_from_this();
  auto onCancellation = [weak, id] {
    auto self = weak.lock();
    if (!self) return;
    std::optional<ReceiveWaiter> removed;
    {
      std::lock_guard guard(self->lock_);
      if (self->receiveWaiter_ && self->receiveWaiter_->id == id) {
        removed = std::move(self->receiveWaiter_);
        self->receiveWaiter_.reset();
      }
    }
    if (removed) removed->continuation.resumeThrowing(platform::foundation::CancellationError());
  };
  co_return co_await continuation.wait(std::move(onCancellation));
}

void QuarnNetworkFrameworkStreamReceivePump::finish(TerminalState state) {
  Resumption resumption;
  {
    std::lock_guard guard(lock_);
    if (terminalState_) return;
    endLocked(std::move(state), resumption);
  }
  resumption.run();
}

void QuarnNetworkFrameworkStreamReceivePump::cancel(QuarnNetworkError error) {
  Resumption resumption;
  {
    std::lock_guard guard(lock_);
    if (terminalState_ && std::holds_alternative<Cancelled>(*terminalState_)) return;
    terminalState_ = Cancelled{error};
    ++callbackGeneration_;
    receiveArmed_ = false;
    queuedChunks_.clear();
    queuedChunkHeadIndex_ = 0;
    queuedChunkHeadOffset_ = 0;
    queuedChunkBytes_ = 0;
    if (receiveWaiter_) {
      resumption.waiter = std::move(receiveWaiter_);
      receiveWaiter_.reset();
      resumption.error = std::make_exception_ptr(error);
    }
  }
  resumption.run();
}

}  // namespace quarn
