#include "tavrin-connectivity/TavrinControlChannel.hpp"

#include <exception>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <variant>

#include "tavrin-connectivity/TavrinConnectionErrors.hpp"
#include "tavrin-core/TavrinError.hpp"

namespace tavrin::connectivity {

namespace pc = platform::concurrency;
namespace pf = platform::foundation;
using boost::asio::awaitable;

awaitable<void> TavrinControlChannelSendLane::enqueue(Operation operation) {
  std::optional<pc::OneShot<void>> done;
  {
    std::lock_guard guard(lock_);
    ++latestOperationID_;  // wraps at the end of its range
    if (std::exchange(working_, true)) {
      done.emplace();
      queue_.push_back({std::move(operation), *done});
    }
  }
  if (done) {
    // The wait ignores the caller's cancellation: the operation runs regardless and its outcome comes back.
    co_await done->wait();
    co_return;
  }
  // An idle lane runs the operation at once on the caller's thread, in a
  // coroutine of its own that the caller's cancellation does not reach: a
  // cancelled caller still sees its operation through, as a queued one would.
  std::exception_ptr failure;
  try {
    const auto executor = co_await boost::asio::this_coro::executor;
    auto shielded = boost::asio::co_spawn(
        executor, operation(),
        boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(), boost::asio::use_awaitable));
    co_await std::move(shielded);
  } catch (...) {
    failure = std::current_exception();
  }
  // What queued meanwhile goes to a worker; otherwise the lane is idle again.
  bool more = false;
  {
    std::lock_guard guard(lock_);
    more = !queue_.empty();
    if (!more) working_ = false;
  }
  if (more) startWorker();
  if (failure) std::rethrow_exception(failure);
}

void TavrinControlChannelSendLane::enqueueDetached(Operation operation) {
  bool idle = false;
  {
    std::lock_guard guard(lock_);
    ++latestOperationID_;
    queue_.push_back({std::move(operation), std::nullopt});
    idle = !std::exchange(working_, true);
  }
  if (idle) startWorker();
}

void TavrinControlChannelSendLane::startWorker() {
  auto body = [self = shared_from_this()]() -> awaitable<void> { co_await work(self); };
  (void)pc::Task<void>::spawn(home_ ? *home_ : pc::poolExecutor(), std::move(body));
}

awaitable<void> TavrinControlChannelSendLane::work(std::shared_ptr<TavrinControlChannelSendLane> lane) {
  for (;;) {
    Queued next;
    {
      std::lock_guard guard(lane->lock_);
      if (lane->queue_.empty()) {
        lane->working_ = false;
        co_return;
      }
      next = std::move(lane->queue_.front());
      lane->queue_.pop_front();
    }
    std::exception_ptr failure;
    try {
      co_await next.operation();
    } catch (...) {
      failure = std::current_exception();
    }
    // Each outcome belongs to its own caller; the next operation starts either way.
    if (!next.done) continue;
    if (failure)
      next.done->resumeThrowing(failure);
    else
      next.done->resume();
  }
}

bool TavrinControlChannelSendLane::hasTail() const {
  std::lock_guard guard(lock_);
  return working_;
}

std::uint64_t TavrinControlChannelSendLane::latestOperationID() const {
  std::lock_guard guard(lock_);
  return latestOperationID_;
}

void TavrinControlChannelSendLane::setLatestOperationIDForTesting(std::uint64_t value) {
  std::lock_guard guard(lock_);
  latestOperationID_ = value;
}

void checkControlMessageFitsReader(const wire::ControlMessage& message) {
  // The receiver's reader judges the header alone; asking it gives its own sentence.
  if (message.payload.size() > 0xFFFF'FFFFull) {
    throw TavrinError::protocolError(wire::ControlMessageFramingError(message.payload.size()).what());
  }
  const auto header = wire::ControlFrameHeader::encode(message.type, message.payload.size());
  const auto parsed = wire::parseControlFrameHeader(pf::ByteView(header.data(), header.size()));
  if (const auto* invalid = std::get_if<wire::ControlMessageParseResult::InvalidFrame>(&parsed.outcome)) {
    throw TavrinError::protocolError(invalid->reason);
  }
}

TavrinControlChannel::TavrinControlChannel(std::shared_ptr<quarn::QuarnAuthenticatedSession> session,
                                           std::shared_ptr<quarn::QuarnMultiplexedStream> stream)
    : session_(std::move(session)),
      stream_(std::move(stream)),
      sendLane_(session_ ? std::make_shared<TavrinControlChannelSendLane>(session_->homeExecutor())
                         : std::make_shared<TavrinControlChannelSendLane>()) {}

awaitable<std::shared_ptr<TavrinControlChannel>> TavrinControlChannel::open(
    std::shared_ptr<quarn::QuarnAuthenticatedSession> session) {
  std::optional<std::string> streamLabel(label);
  auto stream = co_await session->openStream(std::move(streamLabel));
  co_return std::make_shared<TavrinControlChannel>(std::move(session), std::move(stream));
}

awaitable<std::shared_ptr<TavrinControlChannel>> TavrinControlChannel::accept(
    std::shared_ptr<quarn::QuarnAuthenticatedSession> session) {
  const auto& incoming = session->incomingStreams();
  while (auto stream = co_await incoming.next()) {
    if (*stream && (*stream)->label() && *(*stream)->label() == label) {
      co_return std::make_shared<TavrinControlChannel>(std::move(session), std::move(*stream));
    }
    // Another feature's stream: taken from the sequence and left alone.
  }
  throw TavrinConnectionErrors::authenticatedSessionClosedBeforeControlStreamOpened();
}

quarn::QuarnIncomingByteSequence TavrinControlChannel::incomingBytes() const { return stream_->incomingBytes(); }

awaitable<void> TavrinControlChannel::sendThroughLane(std::shared_ptr<quarn::QuarnMultiplexedStream> stream,
                                                      std::shared_ptr<TavrinControlChannelSendLane> lane,
                                                      pf::Bytes frame) {
  auto operation = [stream = std::move(stream), frame = std::move(frame)]() mutable -> awaitable<void> {
    co_await stream->send(std::move(frame));
  };
  co_await lane->enqueue(std::move(operation));
}

awaitable<void> TavrinControlChannel::send(const wire::ControlMessage& message) const {
  checkControlMessageFitsReader(message);
  return sendThroughLane(stream_, sendLane_, message.serialize());
}

awaitable<void> TavrinControlChannel::sendSerialized(pf::Bytes frame) const {
  return sendThroughLane(stream_, sendLane_, std::move(frame));
}

awaitable<void> TavrinControlChannel::sendSerializedUnreliable(pf::Bytes frame) const {
  return stream_->sendUnreliable(std::move(frame));
}

void TavrinControlChannel::sendBestEffort(wire::ControlMessage message) const {
  // Serialized and sent by the lane's worker, off the caller's task: a queued
  // operation costs far less than a task of its own per message.
  auto operation = [stream = stream_, message = std::move(message)]() -> awaitable<void> {
    try {
      checkControlMessageFitsReader(message);
      auto frame = message.serialize();
      co_await stream->send(std::move(frame));
    } catch (...) {
      // Best effort: nothing records a failed send.
    }
  };
  sendLane_->enqueueDetached(std::move(operation));
}

void TavrinControlChannel::sendBestEffort(wire::ControlMessageType type) const {
  sendBestEffort(wire::ControlMessage(type));
}

void TavrinControlChannel::sendBestEffortUnreliable(wire::ControlMessage message) const {
  auto body = [stream = stream_, message = std::move(message)]() -> awaitable<void> {
    try {
      checkControlMessageFitsReader(message);
      auto frame = message.serialize();
      co_await stream->sendUnreliable(std::move(frame));
    } catch (...) {
      // Best effort: nothing records a failed send.
    }
  };
  (void)pc::Task<void>::spawn(std::move(body));
}

awaitable<void> TavrinControlChannel::closeStream() const {
  auto operation = [stream = stream_]() -> awaitable<void> { co_await stream->close(); };
  co_await sendLane_->enqueue(std::move(operation));
}

awaitable<void> TavrinControlChannel::cancel() const { co_await session_->cancel(); }

}  // namespace tavrin::connectivity
