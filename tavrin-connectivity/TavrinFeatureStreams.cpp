#include "tavrin-connectivity/TavrinFeatureStreams.hpp"

#include <utility>

#include "platform/concurrency/Task.hpp"
#include "platform/foundation/PosixErrorCode.hpp"
#include "platform/network/NetworkError.hpp"

namespace tavrin::connectivity {

namespace pc = platform::concurrency;
namespace pf = platform::foundation;
using boost::asio::awaitable;

TavrinFeatureStream::TavrinFeatureStream(std::shared_ptr<quarn::QuarnMultiplexedStream> stream, std::string label)
    : label_(std::move(label)), incomingBytes_(stream->incomingBytes()), stream_(std::move(stream)) {}

awaitable<void> TavrinFeatureStream::send(pf::Bytes payload) const { co_await stream_->send(std::move(payload)); }

awaitable<void> TavrinFeatureStream::close() const { co_await stream_->close(); }

void TavrinQuarnIncomingMediaStream::setIncomingBytesImmediateBatchHandler(std::int64_t maxBatchSize,
                                                                           BatchHandler handler) {
  stream_->setIncomingBytesImmediateBatchHandler(maxBatchSize, std::move(handler));
}

std::shared_ptr<TavrinStreamReceiveSource> TavrinStreamReceiveSource::make(quarn::QuarnIncomingByteSequence stream) {
  auto source = std::make_shared<TavrinStreamReceiveSource>(PrivateTag{});
  auto sequence = std::make_shared<quarn::QuarnIncomingByteSequence>(std::move(stream));
  auto body = [source, sequence]() -> awaitable<void> { co_await pump(source, sequence); };
  (void)pc::Task<void>::spawn(std::move(body));
  return source;
}

std::optional<pc::OneShot<void>> TavrinStreamReceiveSource::gateWhileFull() {
  std::lock_guard guard(lock_);
  if (bufferedChunks_.size() < maximumBufferedPayloads && bufferedBytes_ < maximumBufferedBytes) return std::nullopt;
  roomGate_ = pc::OneShot<void>();
  return roomGate_;
}

awaitable<void> TavrinStreamReceiveSource::pump(std::shared_ptr<TavrinStreamReceiveSource> self,
                                                std::shared_ptr<quarn::QuarnIncomingByteSequence> stream) {
  for (;;) {
    // A full buffer stops the reading: payloads wait in the stream, under its own bounds.
    if (auto gate = self->gateWhileFull()) co_await gate->wait();
    auto payload = co_await stream->next();
    if (!payload) break;
    Completion completion;
    {
      std::lock_guard guard(self->lock_);
      if (self->waitingCompletion_) {
        completion = std::exchange(self->waitingCompletion_, nullptr);
      } else {
        self->bufferedBytes_ += payload->size();
        self->bufferedChunks_.push_back(std::move(*payload));
      }
    }
    if (completion) completion(std::move(payload), std::nullopt, false, nullptr);
  }
  Completion completion;
  {
    std::lock_guard guard(self->lock_);
    self->finished_ = true;
    completion = std::exchange(self->waitingCompletion_, nullptr);
  }
  if (completion) completion(std::nullopt, std::nullopt, true, nullptr);
}

void TavrinStreamReceiveSource::receiveNext(Completion completion) {
  std::optional<pf::Bytes> chunk;
  std::optional<pc::OneShot<void>> room;
  Completion displaced;
  bool complete = false;
  {
    std::lock_guard guard(lock_);
    if (!bufferedChunks_.empty()) {
      chunk = std::move(bufferedChunks_.front());
      bufferedChunks_.pop_front();
      bufferedBytes_ -= chunk->size();
      if (roomGate_) {
        room = std::move(roomGate_);
        roomGate_.reset();
      }
    } else if (!finished_) {
      displaced = std::exchange(waitingCompletion_, std::move(completion));
    } else {
      complete = true;
    }
  }
  if (room) room->resume();
  if (chunk) {
    completion(std::move(chunk), std::nullopt, false, nullptr);
  } else if (complete) {
    completion(std::nullopt, std::nullopt, true, nullptr);
  } else if (displaced) {
    // The earlier receive is answered, not dropped: a caller waiting on it would wait for ever.
    displaced(std::nullopt, std::nullopt, false,
              std::make_exception_ptr(platform::network::NetworkError::posix(pf::PosixErrorCode::ecanceled)));
  }
}

std::size_t TavrinStreamReceiveSource::bufferedPayloadCount() const {
  std::lock_guard guard(lock_);
  return bufferedChunks_.size();
}

}  // namespace tavrin::connectivity
