#include "Quarn/session/QuarnMultiplexedStream.hpp"

#include <algorithm>

#include "Quarn/foundation/QuarnError.hpp"
#include "Quarn/peers/QuarnConnectionFailure.hpp"
#include "Quarn/session/detail/QuarnQueuedUnreliableBatchCompletionGate.hpp"
#include "Quarn/session-records/QuarnQueuedUnreliableSendDrop.hpp"
#include "platform/concurrency/OneShot.hpp"
#include "platform/concurrency/Task.hpp"

namespace quarn {

namespace fd = platform::foundation;
namespace pc = platform::concurrency;
using Profile = QuarnQueuedUnreliableSendProfile;
using Item = QuarnQueuedUnreliableBatchItem;
using Gate = detail::QuarnQueuedUnreliableBatchCompletionGate;

namespace {

constexpr const char* emptyPayloadMessage = "Quarn stream data payloads must not be empty.";

std::exception_ptr emptyPayloadError() { return std::make_exception_ptr(QuarnError::protocolError(emptyPayloadMessage)); }

std::exception_ptr queueCancelledError() {
  return std::make_exception_ptr(QuarnError::connectionFailed(std::make_exception_ptr(QuarnConnectionFailure(
      QuarnConnectionFailureReason::cancelled, std::nullopt, std::string("Unreliable send queue cancelled.")))));
}

// What a queued batch keeps while it waits: its items' gate and options,
// its profile, and who to tell once it has left the queue.
struct PendingBatch {
  std::shared_ptr<Gate> gate;
  std::vector<QuarnQueuedUnreliableSendOptions> options;
  Profile profile;
  std::function<void()> left;
  std::vector<Item> items;

  void completeAll(const std::function<std::exception_ptr(std::size_t)>& errorFor) {
    for (std::size_t i = 0; i < gate->size(); ++i) gate->complete(i, errorFor(i));
    if (left) left();
  }
  void drop(QuarnQueuedUnreliableSendDrop::Reason reason) {
    completeAll([&](std::size_t i) {
      return std::make_exception_ptr(QuarnQueuedUnreliableSendDrop::of(reason, profile, options[i]));
    });
  }
};

}  // namespace

std::shared_ptr<QuarnMultiplexedStream> QuarnMultiplexedStream::make(std::uint16_t id, std::optional<std::string> label,
                                                                     Handlers handlers, Configuration configuration) {
  return std::make_shared<QuarnMultiplexedStream>(PrivateTag{}, id, std::move(label), std::move(handlers),
                                                  std::move(configuration));
}

std::shared_ptr<QuarnMultiplexedStream> QuarnMultiplexedStream::make(std::uint16_t id, std::optional<std::string> label,
                                                                     Handlers handlers) {
  return make(id, std::move(label), std::move(handlers), Configuration{});
}

QuarnMultiplexedStream::QuarnMultiplexedStream(PrivateTag, std::uint16_t id, std::optional<std::string> label,
                                               Handlers handlers, Configuration configuration)
    : id_(id),
      label_(std::move(label)),
      handlers_(std::move(handlers)),
      maximumBufferedIncomingBytes_(std::max<std::int64_t>(configuration.maximumBufferedIncomingBytes, 1)),
      maximumBufferedIncomingPayloads_(std::max<std::int64_t>(configuration.maximumBufferedIncomingPayloads, 1)),
      budget_(configuration.incomingRetainedCapacityBudget
                  ? std::move(configuration.incomingRetainedCapacityBudget)
                  : std::make_shared<QuarnIncomingRetainedCapacityBudget>(
                        maximumBufferedIncomingBytes_, maximumBufferedIncomingPayloads_,
                        std::move(configuration.sharedIncomingRetainedCapacityBudget))),
      buffer_(std::make_shared<QuarnBoundedIncomingDataBuffer>(maximumBufferedIncomingBytes_,
                                                               maximumBufferedIncomingPayloads_, budget_)),
      onIncomingBufferOverflow_(std::move(configuration.onIncomingBufferOverflow)),
      uptime_(configuration.uptime ? std::move(configuration.uptime)
                                   : std::function<double()>([] { return pc::UptimeClock::seconds(); })),
      batchClock_(std::move(configuration.batchClock)),
      queuedUnreliableSubmitter_(QuarnOrderedAsyncSubmitter::create(uptime_)),
      realtimeDisplayQueuedUnreliableSubmitter_(QuarnOrderedAsyncSubmitter::create(uptime_)) {}

QuarnMultiplexedStream::~QuarnMultiplexedStream() {
  if (auto dispatcher = takeDispatcher()) dispatcher->stop(false);
  buffer_->finish(true);
  queuedUnreliableSubmitter_->close();
  realtimeDisplayQueuedUnreliableSubmitter_->close();
}

// Outbound.

boost::asio::awaitable<void> QuarnMultiplexedStream::send(Payload payload) {
  if (payload.empty()) throw QuarnError::protocolError(emptyPayloadMessage);
  co_await handlers_.send(std::move(payload));
}

boost::asio::awaitable<void> QuarnMultiplexedStream::send(PayloadView payload) {
  if (payload.empty()) throw QuarnError::protocolError(emptyPayloadMessage);
  if (handlers_.sendView) {
    co_await handlers_.sendView(payload);
  } else {
    co_await handlers_.send(Payload(payload.begin(), payload.end()));
  }
}

boost::asio::awaitable<void> QuarnMultiplexedStream::sendUnreliable(Payload payload) {
  if (payload.empty()) throw QuarnError::protocolError(emptyPayloadMessage);
  co_await handlers_.sendUnreliable(std::move(payload));
}

void QuarnMultiplexedStream::sendUnreliableQueued(Payload payload, Profile profile,
                                                  QuarnQueuedUnreliableSendCompletion onComplete) {
  sendUnreliableQueued(std::move(payload), profile, QuarnQueuedUnreliableSendOptions::none(), std::move(onComplete));
}

void QuarnMultiplexedStream::sendUnreliableQueued(Payload payload, Profile profile,
                                                  QuarnQueuedUnreliableSendOptions options,
                                                  QuarnQueuedUnreliableSendCompletion onComplete) {
  std::vector<Item> items;
  items.push_back(Item{std::move(payload), std::move(options), std::move(onComplete)});
  enqueueBatch(std::move(items), profile, nullptr);
}

boost::asio::awaitable<void> QuarnMultiplexedStream::sendUnreliableQueuedBatch(std::vector<Item> items,
                                                                              Profile profile) {
  pc::OneShot<void> left;
  auto resume = [left] { left.resume(); };
  enqueueBatch(std::move(items), profile, std::move(resume));
  co_await left.wait();
}

void QuarnMultiplexedStream::enqueueBatch(std::vector<Item> items, Profile profile, std::function<void()> left) {
  const double submittedAt = uptime_();
  std::vector<Item> kept;
  kept.reserve(items.size());
  for (auto& item : items) {
    if (item.data.empty()) {
      if (item.onComplete) item.onComplete(emptyPayloadError());
    } else {
      kept.push_back(std::move(item));
    }
  }
  if (kept.empty()) {
    if (left) left();
    return;
  }

  auto batch = std::make_shared<PendingBatch>();
  std::vector<QuarnQueuedUnreliableSendCompletion> completions;
  completions.reserve(kept.size());
  for (auto& item : kept) completions.push_back(std::move(item.onComplete));
  batch->gate = std::make_shared<Gate>(std::move(completions));
  batch->profile = profile;
  batch->left = std::move(left);
  bool allExpire = true;
  bool allDroppable = true;
  std::optional<double> deadline;
  std::int64_t priority = 0;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const auto& options = kept[i].options;
    if (!options.dropsWhenExpired || !options.deadlineUptime) allExpire = false;
    else deadline = deadline ? std::min(*deadline, *options.deadlineUptime) : *options.deadlineUptime;
    allDroppable = allDroppable && options.dropsWhenQueueFull;
    priority = std::max(priority, queueFullDropPriority(options.importance));
    batch->options.push_back(options);
    auto gate = batch->gate;
    kept[i].onComplete = [gate, i](std::exception_ptr error) { gate->complete(i, std::move(error)); };
  }
  batch->items = std::move(kept);

  QuarnOrderedAsyncSubmitter::Options queueOptions;
  if (allExpire) {
    queueOptions.deadlineUptime = deadline;
    queueOptions.dropsWhenExpired = true;
  }
  queueOptions.dropsWhenQueueFull = allDroppable;
  queueOptions.queueFullDropPriority = priority;
  queueOptions.maxPendingOperations = recommendedLimits(profile).maxQueuedPackets;
  queueOptions.onExpired = [batch] { batch->drop(QuarnQueuedUnreliableSendDrop::Reason::deadlineExpired); };
  queueOptions.onQueueLimit = [batch] { batch->drop(QuarnQueuedUnreliableSendDrop::Reason::queueLimit); };
  queueOptions.onDropped = [batch] { batch->completeAll([](std::size_t) { return queueCancelledError(); }); };

  auto batchHandler = handlers_.queuedUnreliableBatchSend;
  auto singleHandler = handlers_.queuedUnreliableSend;
  auto operation = [batch, batchHandler, singleHandler, submittedAt](QuarnOrderedAsyncSubmitter::Completion done) {
    auto body = [batch, batchHandler, singleHandler, submittedAt, done]() -> boost::asio::awaitable<void> {
      std::exception_ptr failure;
      try {
        if (batchHandler) {
          co_await batchHandler(std::move(batch->items), batch->profile, submittedAt);
        } else {
          // One after another through the single send, the enqueue time unused.
          for (auto& item : batch->items)
            co_await singleHandler(std::move(item.data), batch->profile, item.options, item.onComplete);
        }
      } catch (...) {
        failure = std::current_exception();
      }
      // A handler that failed leaves its items with its error (those it completed keep their outcome).
      if (failure)
        for (std::size_t i = 0; i < batch->gate->size(); ++i) batch->gate->complete(i, failure);
      batch->items.clear();
      if (batch->left) batch->left();
      done();
    };
    (void)pc::Task<void>::spawn(std::move(body));
  };
  auto& submitter = usesRealtimeDisplaySendPolicy(profile) ? realtimeDisplayQueuedUnreliableSubmitter_
                                                           : queuedUnreliableSubmitter_;
  submitter->enqueue(std::move(operation), std::move(queueOptions));
}

boost::asio::awaitable<void> QuarnMultiplexedStream::resetQueuedUnreliableSends(Profile profile) {
  if (handlers_.queuedUnreliableReset) co_await handlers_.queuedUnreliableReset(profile);
}

boost::asio::awaitable<std::optional<QuarnQueuedUnreliableSendDiagnostics>>
QuarnMultiplexedStream::consumeQueuedUnreliableSendDiagnostics(Profile profile) {
  if (!handlers_.queuedUnreliableDiagnostics) co_return std::nullopt;
  co_return co_await handlers_.queuedUnreliableDiagnostics(profile);
}

void QuarnMultiplexedStream::finishQueuedOutbound() {
  queuedUnreliableSubmitter_->close();
  realtimeDisplayQueuedUnreliableSubmitter_->close();
}

std::size_t QuarnMultiplexedStream::pendingQueuedBatchCount() const {
  return queuedUnreliableSubmitter_->pendingCount() + realtimeDisplayQueuedUnreliableSubmitter_->pendingCount();
}

// Inbound.

QuarnIncomingByteSequence QuarnMultiplexedStream::incomingBytes() {
  return QuarnBoundedIncomingDataBuffer::makeSequence(buffer_);
}

std::function<void()> QuarnMultiplexedStream::weakOverflowReport() {
  std::weak_ptr<QuarnMultiplexedStream> weak = weak_from_this();
  return [weak] {
    if (auto stream = weak.lock()) stream->reportOverflow();
  };
}

void QuarnMultiplexedStream::setIncomingBytesBatchHandler(std::int64_t maxBatchSize,
                                                          QuarnIncomingByteBatchDispatcher::Duration maxDelay,
                                                          QuarnIncomingByteBatchDispatcher::AsyncHandler handler) {
  installDispatcher(std::make_shared<QuarnIncomingByteBatchDispatcher>(
      maxBatchSize, maxDelay, maximumBufferedIncomingBytes_, maximumBufferedIncomingPayloads_,
      maximumBufferedIncomingPayloads_, budget_, std::move(handler), weakOverflowReport(), batchClock_));
}

void QuarnMultiplexedStream::setIncomingBytesImmediateBatchHandler(
    std::int64_t maxBatchSize, QuarnIncomingByteBatchDispatcher::ImmediateHandler handler) {
  installDispatcher(std::make_shared<QuarnIncomingByteBatchDispatcher>(
      maxBatchSize, maximumBufferedIncomingBytes_, maximumBufferedIncomingPayloads_, maximumBufferedIncomingPayloads_,
      budget_, std::move(handler), weakOverflowReport()));
}

void QuarnMultiplexedStream::installDispatcher(std::shared_ptr<QuarnIncomingByteBatchDispatcher> dispatcher) {
  std::shared_ptr<QuarnIncomingByteBatchDispatcher> previous;
  {
    std::lock_guard guard(lock_);
    previous = std::exchange(dispatcher_, std::move(dispatcher));
  }
  if (previous) previous->stop(true);
}

std::shared_ptr<QuarnIncomingByteBatchDispatcher> QuarnMultiplexedStream::takeDispatcher() {
  std::lock_guard guard(lock_);
  return std::exchange(dispatcher_, nullptr);
}

void QuarnMultiplexedStream::clearIncomingBytesBatchHandler() {
  if (auto previous = takeDispatcher()) previous->stop(true);
}

bool QuarnMultiplexedStream::yield(Payload payload) { return deliver(std::move(payload), false); }

bool QuarnMultiplexedStream::yieldPreRetained(Payload payload) { return deliver(std::move(payload), true); }

bool QuarnMultiplexedStream::deliver(Payload payload, bool preRetained) {
  const auto size = static_cast<std::int64_t>(payload.size());
  auto refuse = [&] {
    if (preRetained) budget_->release(size, 1);
    return false;
  };
  std::shared_ptr<QuarnIncomingByteBatchDispatcher> dispatcher;
  {
    std::lock_guard guard(lock_);
    dispatcher = dispatcher_;
  }
  while (dispatcher) {
    if (payload.empty()) {
      dispatcher->reportOverflow();
      return refuse();
    }
    switch (dispatcher->submit(std::move(payload), preRetained)) {
      case QuarnIncomingByteBatchDispatcher::SubmitResult::accepted:
        return true;
      case QuarnIncomingByteBatchDispatcher::SubmitResult::overflow:
        return refuse();
      case QuarnIncomingByteBatchDispatcher::SubmitResult::finished:
        break;
    }
    // Stopped meanwhile: look again at the stream's current dispatcher.
    std::shared_ptr<QuarnIncomingByteBatchDispatcher> current;
    {
      std::lock_guard guard(lock_);
      current = dispatcher_;
    }
    if (current == dispatcher) return refuse();
    dispatcher = std::move(current);
  }
  switch (buffer_->append(std::move(payload), preRetained)) {
    case QuarnBoundedIncomingDataBuffer::AppendResult::accepted:
      return true;
    case QuarnBoundedIncomingDataBuffer::AppendResult::terminated:
      return refuse();
    case QuarnBoundedIncomingDataBuffer::AppendResult::invalid:
    case QuarnBoundedIncomingDataBuffer::AppendResult::overflow:
      reportOverflow();
      return refuse();
  }
  return refuse();
}

void QuarnMultiplexedStream::reportOverflow() {
  {
    std::lock_guard guard(lock_);
    if (didReportIncomingBufferOverflow_) return;
    didReportIncomingBufferOverflow_ = true;
  }
  if (onIncomingBufferOverflow_) onIncomingBufferOverflow_();
}

void QuarnMultiplexedStream::finishInbound() {
  if (auto dispatcher = takeDispatcher()) dispatcher->stop(true);
  buffer_->finish(false);
}

void QuarnMultiplexedStream::abortInbound() {
  if (auto dispatcher = takeDispatcher()) dispatcher->stop(false);
  buffer_->finish(true);
}

boost::asio::awaitable<void> QuarnMultiplexedStream::close() {
  {
    std::lock_guard guard(lock_);
    if (didClose_) co_return;
    didClose_ = true;
  }
  std::exception_ptr failure;
  try {
    if (handlers_.close) co_await handlers_.close();
  } catch (...) {
    failure = std::current_exception();
  }
  finishQueuedOutbound();
  finishInbound();
  if (failure) std::rethrow_exception(failure);
}

bool QuarnMultiplexedStream::isClosed() const {
  std::lock_guard guard(lock_);
  return didClose_;
}

}  // namespace quarn
