#include "Quarn/reliable/QuarnSessionTransport.hpp"

#include <algorithm>

#include "Quarn/foundation/QuarnError.hpp"
#include "Quarn/peers/QuarnConnectionFailure.hpp"
#include "Quarn/session-records/QuarnQueuedUnreliableSendDrop.hpp"
#include "platform/concurrency/Cancellation.hpp"

namespace quarn {

using boost::asio::awaitable;
using Bytes = platform::foundation::Bytes;

QuarnSessionTransportObservation QuarnSessionTransportObservation::makePath(networking::QuarnNetworkPath path) {
  QuarnSessionTransportObservation observation(Case::path);
  observation.path_ = std::move(path);
  return observation;
}

QuarnSessionTransportObservation QuarnSessionTransportObservation::makeFailed(std::string text) {
  QuarnSessionTransportObservation observation(Case::failed);
  observation.text_ = std::move(text);
  return observation;
}

QuarnSessionTransportObservation QuarnSessionTransportObservation::makeCancelled() {
  return QuarnSessionTransportObservation(Case::cancelled);
}

awaitable<void> QuarnSessionTransport::sendMessageWithHeadroom(Bytes data) {
  const auto headroom = std::min(reliableMessageHeadroom(), data.size());
  data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(headroom));
  co_await sendMessage(std::move(data));
}

awaitable<std::vector<Bytes>> QuarnSessionTransport::receiveMessageBatch(std::int64_t maxBytes,
                                                                         std::int64_t maximumMessages) {
  if (maximumMessages < 1) throw QuarnError::protocolError("Invalid reliable receive batch size.");
  std::vector<Bytes> batch;
  batch.push_back(co_await receiveMessage(maxBytes));
  co_return batch;
}

void QuarnReceivedMessageSink::messageView(platform::foundation::ByteView bytes) {
  message(platform::foundation::Bytes(bytes.begin(), bytes.end()));
}

awaitable<void> QuarnSessionTransport::receiveMessageBatchInto(std::int64_t maxBytes, std::int64_t maximumMessages,
                                                               std::shared_ptr<QuarnReceivedMessageSink> sink) {
  auto batch = co_await receiveMessageBatch(maxBytes, maximumMessages);
  for (auto& message : batch) sink->message(std::move(message));
}

awaitable<std::vector<Bytes>> QuarnSessionTransport::receiveUnreliableBatch(std::int64_t maxBytes,
                                                                            std::int64_t maximumMessages) {
  if (maximumMessages < 1) throw QuarnError::protocolError("Invalid unreliable receive batch size.");
  std::vector<Bytes> batch;
  batch.push_back(co_await receiveUnreliable(maxBytes));
  co_return batch;
}

awaitable<void> QuarnSessionTransport::sendUnreliableQueuedBatch(std::vector<QuarnQueuedUnreliableBatchItem> items,
                                                                 QuarnQueuedUnreliableSendProfile profile) {
  for (auto& item : items) {
    co_await sendUnreliableQueued(std::move(item.data), profile, item.options, std::move(item.onComplete));
  }
}

awaitable<std::optional<QuarnQueuedUnreliableSendDiagnostics>>
QuarnSessionTransport::consumeQueuedUnreliableSendDiagnostics(QuarnQueuedUnreliableSendProfile) {
  co_return std::nullopt;
}

awaitable<void> QuarnSessionTransport::prepareUnreliableReceive(std::int64_t) { co_return; }

awaitable<void> QuarnSessionTransport::closeTransport() { co_await cancelPendingUnreliableSends(); }

awaitable<void> QuarnSessionTransport::setObservationHandler(std::optional<QuarnSessionTransportObservationHandler>) {
  co_return;
}

awaitable<void> QuarnSessionTransport::sendUnreliableQueued(Bytes data, QuarnQueuedUnreliableSendProfile profile,
                                                            QuarnQueuedUnreliableSendCompletion onComplete) {
  co_await sendUnreliableQueued(std::move(data), profile, QuarnQueuedUnreliableSendOptions::none(),
                                std::move(onComplete));
}

QuarnError classifiedConnectionFailure(const std::exception_ptr& error) {
  return QuarnError::connectionFailed(std::make_exception_ptr(QuarnConnectionFailure::classify(error)));
}

QuarnQueuedUnreliableSendCompletion wrapQueuedUnreliableCompletion(QuarnQueuedUnreliableSendCompletion onComplete) {
  return [onComplete = std::move(onComplete)](std::exception_ptr error) {
    if (!onComplete) return;
    if (!error) {
      onComplete(nullptr);
      return;
    }
    try {
      std::rethrow_exception(error);
    } catch (const QuarnQueuedUnreliableSendDrop&) {
      onComplete(error);
    } catch (...) {
      onComplete(std::make_exception_ptr(classifiedConnectionFailure(error)));
    }
  };
}

boost::asio::awaitable<void> relayConnectionObservations(
    platform::concurrency::AsyncStream<networking::QuarnNetworkConnectionEvent> events,
    QuarnSessionTransportObservationHandler handler) {
  for (;;) {
    auto event = co_await events.next();
    if (!event) co_return;
    bool cancelled = co_await platform::concurrency::isCancelled();
    if (cancelled) co_return;
    switch (event->kind()) {
      case networking::QuarnNetworkConnectionEvent::Case::path:
        handler(QuarnSessionTransportObservation::makePath(*event->path()));
        break;
      case networking::QuarnNetworkConnectionEvent::Case::failed:
        handler(QuarnSessionTransportObservation::makeFailed(event->error()->detail()));
        break;
      case networking::QuarnNetworkConnectionEvent::Case::cancelled:
        handler(QuarnSessionTransportObservation::makeCancelled());
        break;
    }
  }
}

bool isPriorityUnreliableOverLimit(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const QuarnError& quarnError) {
    return quarnError.kind() == QuarnError::Kind::protocolError &&
           quarnError.protocolMessage().starts_with(priorityUnreliableOverLimitPrefix);
  } catch (...) {
  }
  return false;
}

}  // namespace quarn
