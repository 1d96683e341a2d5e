#include "Quarn/transport/QuarnNetworkFrameworkDatagramReceivePump.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/concurrency/Cancellation.hpp"
#include "platform/concurrency/Clocks.hpp"
#include "platform/foundation/Error.hpp"

namespace quarn {
namespace {

using networking::QuarnNetworkError;
using networking::QuarnNetworkErrorCode;
constexpr std::size_t compactionThreshold = 1024;

double uptime() { return platform::concurrency::UptimeClock::seconds(); }

}  // namespace

std::shared_ptr<QuarnNetworkFrameworkDatagramReceivePump> QuarnNetworkFrameworkDatagramReceivePump::make(
    std::unique_ptr<QuarnNetworkFrameworkDatagramReceiveDriver> driver,
    std::shared_ptr<QuarnNetworkFrameworkDatagramReceiveDiagnostics> diagnostics,
    QuarnNetworkFrameworkDatagramReceiveStrategy strategy, std::int64_t maximumQueuedBytes,
    std::int64_t maximumQueuedCount) {
  return std::shared_ptr<QuarnNetworkFrameworkDatagramReceivePump>(new QuarnNetworkFrameworkDatagramReceivePump(
      std::move(driver), std::move(diagnostics), strategy, maximumQueuedBytes, maximumQueuedCount));
}

QuarnNetworkFrameworkDatagramReceivePump::QuarnNetworkFrameworkDatagramReceivePump(
    std::unique_ptr<QuarnNetworkFrameworkDatagramReceiveDriver> driver,
    std::shared_ptr<QuarnNetworkFrameworkDatagramReceiveDiagnostics> diagnostics,
    QuarnNetworkFrameworkDatagramReceiveStrategy strategy, std::int64_t maximumQueuedBytes,
    std::int64_t maximumQueuedCount)
    : driver_(std::move(driver)),
      diagnostics_(std::move(diagnostics)),
      strategy_(strategy),
      maximumQueuedBytes_(std::max<std::int64_t>(maximumQueuedBytes, 1)),
      maximumQueuedCount_(std::max<std::int64_t>(maximumQueuedCount, 1)) {}

void QuarnNetworkFrameworkDatagramReceivePump::Resumption::run() {
  if (!waiter) return;
  if (datagram) {
    waiter->continuation.resume(std::move(datagram));
  } else if (error) {
    waiter->continuation.resumeThrowing(error);
  } else {
    waiter->continuation.resume(std::nullopt);
  }
}

std::int64_t QuarnNetworkFrameworkDatagramReceivePump::unreadCountLocked() const {
  return static_cast<std::int64_t>(queuedDatagrams_.size() - queuedDatagramHeadIndex_);
}

std::exception_ptr QuarnNetworkFrameworkDatagramReceivePump::terminalErrorLocked() const {
  if (!terminalState_) return nullptr;
  if (const auto* failed = std::get_if<Failed>(&*terminalState_)) return std::make_exception_ptr(failed->error);
  if (const auto* cancelled = std::get_if<Cancelled>(&*terminalState_)) return std::make_exception_ptr(cancelled->error);
  return nullptr;
}

void QuarnNetworkFrameworkDatagramReceivePump::start() {
  std::lock_guard guard(lock_);
  if (started_ || terminalState_) return;
  started_ = true;
  ++callbackGeneration_;
  armLocked(callbackGeneration_);
}

void QuarnNetworkFrameworkDatagramReceivePump::armLocked(std::uint64_t generation) {
  if (!started_ || terminalState_ || receiveArmed_ || generation != callbackGeneration_) return;
  receiveArmed_ = true;
  if (diagnostics_) diagnostics_->recordRegistration(uptime());
  std::weak_ptr<QuarnNetworkFrameworkDatagramReceivePump> weak = weak_from_this();
  driver_->armReceive([weak, generation](QuarnNetworkFrameworkDatagramReceiveEvent event) {
    if (auto self = weak.lock()) self->handle(std::move(event), generation);
  });
}

std::optional<QuarnNetworkFrameworkDatagramReceivePump::QueuedDatagram>
QuarnNetworkFrameworkDatagramReceivePump::takeLocked() {
  if (queuedDatagramHeadIndex_ >= queuedDatagrams_.size()) return std::nullopt;
  auto datagram = std::move(queuedDatagrams_[queuedDatagramHeadIndex_]);
  ++queuedDatagramHeadIndex_;
  queuedDatagramBytes_ -= static_cast<std::int64_t>(datagram.data.size());
  if (queuedDatagramHeadIndex_ >= compactionThreshold && 2 * queuedDatagramHeadIndex_ >= queuedDatagrams_.size()) {
    queuedDatagrams_.erase(queuedDatagrams_.begin(),
                           queuedDatagrams_.begin() + static_cast<std::ptrdiff_t>(queuedDatagramHeadIndex_));
    queuedDatagramHeadIndex_ = 0;
  } else if (queuedDatagramHeadIndex_ == queuedDatagrams_.size()) {
    queuedDatagrams_.clear();
    queuedDatagramHeadIndex_ = 0;
  }
  return datagram;
}

void QuarnNetworkFrameworkDatagramReceivePump::handle(QuarnNetworkFrameworkDatagramReceiveEvent event,
                                                      std::uint64_t generation) {
  Resumption resumption;
  {
    std::lock_guard guard(lock_);
    if (!started_ || terminalState_ || !receiveArmed_ || generation != callbackGeneration_) return;
    receiveArmed_ = false;
    const double callbackAt = uptime();
    if (diagnostics_) diagnostics_->recordCallback(callbackAt);
    auto end = [&](TerminalState state) {
      terminalState_ = std::move(state);
      callbackGeneration_ = generation + 1;
      if (unreadCountLocked() == 0 && receiveWaiter_) {
        resumption.waiter = std::move(receiveWaiter_);
        receiveWaiter_.reset();
        resumption.error = terminalErrorLocked();
      }
    };
    if (auto* error = std::get_if<QuarnNetworkError>(&event.value)) {
      end(Failed{*error});
    } else if (std::holds_alternative<QuarnNetworkFrameworkDatagramReceiveEvent::Closed>(event.value)) {
      end(Closed{});
    } else {
      auto& data = std::get<Bytes>(event.value);
      const auto size = static_cast<std::int64_t>(data.size());
      if (receiveWaiter_) {
        // A waiting reader takes it directly: the queue's bounds do not apply.
        resumption.waiter = std::move(receiveWaiter_);
        receiveWaiter_.reset();
        resumption.datagram = QueuedDatagram{std::move(data), callbackAt};
      } else if (maximumQueuedBytes_ - queuedDatagramBytes_ >= size && unreadCountLocked() < maximumQueuedCount_) {
        queuedDatagrams_.push_back({std::move(data), callbackAt});
        queuedDatagramBytes_ += size;
      } else {
        terminalState_ = Failed{QuarnNetworkError(QuarnNetworkErrorCode::other, capacityExceededDetail)};
        ++callbackGeneration_;
      }
      if (!terminalState_) armLocked(generation);
    }
  }
  resumption.run();
}

boost::asio::awaitable<std::optional<platform::foundation::Bytes>> QuarnNetworkFrameworkDatagramReceivePump::receive(
    std::int64_t maximumBytes) {
  if (maximumBytes < 1) {
    throw QuarnNetworkError(QuarnNetworkErrorCode::invalidConfiguration, "Receive limit must be positive.");
  }
  co_await platform::concurrency::checkCancellation();
  platform::concurrency::OneShot<std::optional<QueuedDatagram>> continuation;
  std::uint64_t id = 0;
  std::optional<QueuedDatagram> queued;
  bool closed = false;
  {
    std::lock_guard guard(lock_);
    queued = takeLocked();
    if (!queued) {
      if (terminalState_) {
        if (auto error = terminalErrorLocked()) std::rethrow_exception(error);
        closed = true;
      } else if (receiveWaiter_) {
        throw QuarnNetworkError(QuarnNetworkErrorCode::invalidConfiguration,
                                "Concurrent receives on one Quarn network connection are not supported.");
      } else {
        id = ++nextWaiterID_;
        receiveWaiter_ = ReceiveWaiter{id, continuation};
      }
    }
  }
  if (closed) co_return std::nullopt;
  if (queued) co_return co_await deliver(std::move(queued), maximumBytes);
  std::weak_ptr<QuarnNetworkFrameworkDatagramReceivePump> weak = weak_from_this();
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
  auto datagram = co_await continuation.wait(std::move(onCancellation));
  co_return co_await deliver(std::move(datagram), maximumBytes);
}

boost::asio::awaitable<std::optional<platform::foundation::Bytes>> QuarnNetworkFrameworkDatagramReceivePump::deliver(
    std::optional<QueuedDatagram> datagram, std::int64_t maximumBytes) {
  if (!datagram) co_return std::nullopt;
  if (diagnostics_) diagnostics_->recordConsumerResume(datagram->callbackAt, strategy_, uptime());
  if (static_cast<std::int64_t>(datagram->data.size()) > maximumBytes) {
    throw QuarnNetworkError(QuarnNetworkErrorCode::other,
                            "Received datagram exceeds the caller's bounded receive size (" +
                                std::to_string(datagram->data.size()) + " bytes).");
  }
  co_return std::optional<Bytes>(std::move(datagram->data));
}

void QuarnNetworkFrameworkDatagramReceivePump::finish(TerminalState state) {
  Resumption resumption;
  {
    std::lock_guard guard(lock_);
    if (terminalState_) return;
    terminalState_ = std::move(state);
    ++callbackGeneration_;
    receiveArmed_ = false;
    if (unreadCountLocked() == 0 && receiveWaiter_) {
      resumption.waiter = std::move(receiveWaiter_);
      receiveWaiter_.reset();
      resumption.error = terminalErrorLocked();
    }
  }
  resumption.run();
}

void QuarnNetworkFrameworkDatagramReceivePump::cancel(QuarnNetworkError error) {
  Resumption resumption;
  {
    std::lock_guard guard(lock_);
    if (terminalState_ && std::holds_alternative<Cancelled>(*terminalState_)) return;
    terminalState_ = Cancelled{error};
    ++callbackGeneration_;
    receiveArmed_ = false;
    queuedDatagrams_.clear();
    queuedDatagramHeadIndex_ = 0;
    queuedDatagramBytes_ = 0;
    if (receiveWaiter_) {
      resumption.waiter = std::move(receiveWaiter_);
      receiveWaiter_.reset();
      resumption.error = std::make_exception_ptr(error);
    }
  }
  resumption.run();
}

}  // namespace quarn
