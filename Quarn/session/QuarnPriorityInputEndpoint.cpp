#include "Quarn/session/QuarnPriorityInputEndpoint.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "Quarn/foundation/QuarnError.hpp"
#include "Quarn/foundation/QuarnLogger.hpp"
#include "Quarn/reliable/QuarnSessionTransport.hpp"
#include "Quarn/session/QuarnPriorityIncomingPayloadBuffer.hpp"
#include "Quarn/session/detail/QuarnCallingThreadExecutor.hpp"
#include "Quarn/session/detail/QuarnSealedFrame.hpp"
#include "Quarn/session-records/QuarnQueuedUnreliableSendDrop.hpp"
#include "platform/concurrency/Cancellation.hpp"
#include "platform/concurrency/Task.hpp"

namespace quarn {

namespace fd = platform::foundation;
namespace pc = platform::concurrency;
using Profile = QuarnQueuedUnreliableSendProfile;

namespace {

QuarnError payloadTooLong(std::int64_t limit) {
  return QuarnError::protocolError("Priority input payload exceeds " + std::to_string(limit) + " bytes.");
}

// Calls the completion at most once, whoever gets there first: the
// transport, or the send task when the transport's hand-off throws.
QuarnQueuedUnreliableSendCompletion completingOnce(QuarnQueuedUnreliableSendCompletion completion) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  return [done, completion = std::move(completion)](std::exception_ptr error) {
    if (!done->exchange(true) && completion) completion(std::move(error));
  };
}

}  // namespace

struct QuarnPriorityInputEndpoint::Statistics {
  std::atomic<std::uint64_t> undecodableFrames{0};
  std::atomic<std::uint64_t> refusedPayloads{0};
  std::atomic<std::uint64_t> sendQueueDrops{0};

  void noteUndecodableFrame(const std::exception_ptr& error) {
    const auto count = ++undecodableFrames;
    if (count == 1) {
      QuarnLogger::transport([&] {
        return "Priority input lane dropped a frame that did not open reason=\"" + fd::describe(error) + "\"";
      });
    }
  }
  void noteRefusedPayload(std::int64_t size) {
    const auto count = ++refusedPayloads;
    if (count == 1) {
      QuarnLogger::transport([&] {
        return "Priority input lane dropped a payload its incoming queue could not take payloadBytes=" +
               std::to_string(size);
      });
    }
  }
};

struct QuarnPriorityInputEndpoint::SendQueue {
  struct Outgoing {
    fd::Bytes frame;
    Profile profile;
    QuarnQueuedUnreliableSendCompletion onComplete;
  };

  SendQueue(SendFrame sendFrame, const pc::Executor& executor)
      : sendFrame(std::move(sendFrame)), strand(pc::makeStrand(executor)) {}

  const SendFrame sendFrame;
  const pc::Strand strand;
  std::mutex lock;
  std::deque<Outgoing> frames;
  std::size_t queuedBytes = 0;
  bool draining = false;

  // One drain at a time per endpoint: frames reach the transport in queue
  // order. It runs on whichever thread starts or resumes it; its state is
  // the queue's, under the lock.
  static boost::asio::awaitable<void> drain(std::shared_ptr<SendQueue> queue) {
    for (;;) {
      Outgoing next;
      {
        std::lock_guard guard(queue->lock);
        if (queue->frames.empty()) {
          queue->draining = false;
          co_return;
        }
        next = std::move(queue->frames.front());
        queue->frames.pop_front();
        queue->queuedBytes -= next.frame.size();
      }
      auto completion = completingOnce(std::move(next.onComplete));
      std::exception_ptr failure;
      try {
        co_await queue->sendFrame(std::move(next.frame), next.profile, completion);
      } catch (...) {
        failure = std::current_exception();
      }
      if (failure) completion(failure);
    }
  }
};

QuarnPriorityInputEndpoint::QuarnPriorityInputEndpoint(
    QuarnSessionSecurityContext securityContext, SendFrame sendFrame, ReceiveFrame receiveFrame,
    std::shared_ptr<QuarnIncomingRetainedCapacityBudget> retainedCapacityBudget,
    std::int64_t maximumBufferedIncomingBytes, std::int64_t maximumBufferedIncomingPayloads,
    const pc::Executor& executor)
    : securityContext_(std::move(securityContext)),
      receiveFrame_(std::move(receiveFrame)),
      retainedCapacityBudget_(std::move(retainedCapacityBudget)),
      maximumBufferedIncomingBytes_(std::max<std::int64_t>(maximumBufferedIncomingBytes, 1)),
      maximumBufferedIncomingPayloads_(std::max<std::int64_t>(maximumBufferedIncomingPayloads, 1)),
      statistics_(std::make_shared<Statistics>()),
      sendQueue_(std::make_shared<SendQueue>(std::move(sendFrame), executor)) {}

fd::Bytes QuarnPriorityInputEndpoint::encodeFrame(const QuarnSessionSecurityContext& securityContext,
                                                  fd::ByteView payload) {
  if (payload.empty()) throw QuarnError::protocolError("Priority input payloads must not be empty.");
  if (static_cast<std::int64_t>(payload.size()) > maximumPayloadBytes) throw payloadTooLong(maximumPayloadBytes);
  static_assert(frameKind == rawValue(QuarnSessionTrafficClass::priorityInput));
  return detail::sealedFrame(securityContext, payload, QuarnSessionTrafficClass::priorityInput);
}

fd::Bytes QuarnPriorityInputEndpoint::decodeFrame(const QuarnSessionSecurityContext& securityContext,
                                                  fd::ByteView frame, std::int64_t limit) {
  if (frame.empty() || frame[0] != frameKind)
    throw QuarnError::protocolError("Received non-priority payload on priority input lane.");
  // A frame longer than the largest sealed payload is refused before opening.
  if (static_cast<std::uint64_t>(frame.size()) > static_cast<std::uint64_t>(std::max<std::int64_t>(limit, 0)) + frameOverhead)
    throw payloadTooLong(limit);
  auto payload = securityContext.open(frame.subspan(1), QuarnSessionTrafficClass::priorityInput);
  if (payload.empty()) throw QuarnError::protocolError("Received an empty priority input payload.");
  if (static_cast<std::int64_t>(payload.size()) > limit) throw payloadTooLong(limit);
  return payload;
}

void QuarnPriorityInputEndpoint::sendRealtime(fd::ByteView payload, QuarnQueuedUnreliableSendCompletion onComplete) {
  send(payload, Profile::priorityInputRealtime, std::move(onComplete));
}

void QuarnPriorityInputEndpoint::sendRealtimeSequenced(fd::ByteView payload,
                                                       QuarnQueuedUnreliableSendCompletion onComplete) {
  send(payload, Profile::priorityInputRealtimeSequenced, std::move(onComplete));
}

void QuarnPriorityInputEndpoint::sendContinuous(fd::ByteView payload, QuarnQueuedUnreliableSendCompletion onComplete) {
  send(payload, Profile::priorityInputContinuous, std::move(onComplete));
}

void QuarnPriorityInputEndpoint::sendProtected(fd::ByteView payload, QuarnQueuedUnreliableSendCompletion onComplete) {
  send(payload, Profile::priorityInputProtected, std::move(onComplete));
}

void QuarnPriorityInputEndpoint::send(fd::ByteView payload, Profile profile,
                                      QuarnQueuedUnreliableSendCompletion onComplete) {
  auto& queue = *sendQueue_;
  std::exception_ptr failure;
  bool startsDrain = false;
  {
    // Sealing under the queue's lock keeps the records' sequence numbers in queue order.
    std::lock_guard guard(queue.lock);
    if (queue.frames.size() >= sendQueueFrameLimit ||
        queue.queuedBytes + payload.size() + frameOverhead > sendQueueByteLimit) {
      ++statistics_->sendQueueDrops;
      failure = std::make_exception_ptr(
          QuarnQueuedUnreliableSendDrop(QuarnQueuedUnreliableSendDrop::Reason::queueLimit, profile));
    } else {
      try {
        auto frame = encodeFrame(securityContext_, payload);
        queue.queuedBytes += frame.size();
        queue.frames.push_back({std::move(frame), profile, std::move(onComplete)});
        if (!queue.draining) {
          queue.draining = true;
          startsDrain = true;
        }
      } catch (...) {
        failure = std::current_exception();
      }
    }
  }
  if (failure) {
    if (onComplete) onComplete(failure);
    return;
  }
  // The send that finds the lane idle hands its frame to the transport on
  // this thread: no wake-up of another thread stands between the call and
  // the transport. The drain goes on wherever the transport resumes it.
  if (startsDrain) {
    boost::asio::co_spawn(detail::QuarnCallingThreadExecutor::queuingOn(queue.strand), SendQueue::drain(sendQueue_),
                          boost::asio::detached);
  }
}

QuarnIncomingByteSequence QuarnPriorityInputEndpoint::makeIncomingPayloadStream(std::int64_t maxBytes) {
  if (maxBytes < 1) return QuarnIncomingByteSequence();
  const std::int64_t limit = std::min(maxBytes, maximumPayloadBytes);
  auto buffer = std::make_shared<QuarnPriorityIncomingPayloadBuffer>(
      maximumBufferedIncomingBytes_, maximumBufferedIncomingPayloads_, retainedCapacityBudget_);
  auto stream = buffer->makeStream();
  std::weak_ptr<QuarnPriorityIncomingPayloadBuffer> weak = buffer;
  auto producer = [weak, receive = receiveFrame_, context = securityContext_, limit,
                   statistics = statistics_]() -> boost::asio::awaitable<void> {
    auto finishBuffer = [&weak] {
      if (auto buffer = weak.lock()) buffer->finish();
    };
    for (;;) {
      const bool cancelled = co_await pc::isCancelled();
      if (cancelled) {
        finishBuffer();
        co_return;
      }
      fd::Bytes frame;
      std::exception_ptr receiveError;
      try {
        frame = co_await receive(static_cast<std::size_t>(limit) + frameOverhead);
      } catch (...) {
        receiveError = std::current_exception();
      }
      if (receiveError) {
        // A datagram over the limit, from the peer or forged, costs that
        // datagram only; anything else is the end of the transport.
        if (isPriorityUnreliableOverLimit(receiveError)) {
          statistics->noteUndecodableFrame(receiveError);
          continue;
        }
        finishBuffer();
        co_return;
      }
      fd::Bytes payload;
      try {
        payload = decodeFrame(context, frame, limit);
      } catch (...) {
        statistics->noteUndecodableFrame(std::current_exception());
        continue;
      }
      auto buffer = weak.lock();
      if (!buffer) co_return;
      const auto size = static_cast<std::int64_t>(payload.size());
      switch (buffer->yield(std::move(payload))) {
        case QuarnPriorityIncomingPayloadBuffer::YieldResult::accepted:
          break;
        case QuarnPriorityIncomingPayloadBuffer::YieldResult::invalid:
        case QuarnPriorityIncomingPayloadBuffer::YieldResult::overflow:
          statistics->noteRefusedPayload(size);
          break;
        case QuarnPriorityIncomingPayloadBuffer::YieldResult::terminated:
          co_return;
      }
    }
  };
  buffer->installProducer(pc::Task<void>::spawn(std::move(producer)));
  return stream;
}

QuarnPriorityInputEndpoint::Counters QuarnPriorityInputEndpoint::counters() const {
  return {statistics_->undecodableFrames.load(), statistics_->refusedPayloads.load(),
          statistics_->sendQueueDrops.load()};
}

}  // namespace quarn
