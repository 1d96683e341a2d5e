#include "Quarn/session/detail/QuarnSessionSendQueue.hpp"

#include <string>
#include <utility>

#include "Quarn/foundation/QuarnError.hpp"
#include "platform/concurrency/OneShot.hpp"

namespace quarn::detail {

namespace {
const char* const sendQueueNotReady = "Authenticated Quarn session is not ready.";
}  // namespace

struct QuarnSessionSendQueue::Waiting {
  platform::foundation::Bytes frame;
  // Resumed when the writer before this one has finished; never cancelled,
  // so that the turn always passes on.
  platform::concurrency::OneShot<void> turn;
};

QuarnSessionSendQueue::QuarnSessionSendQueue(std::shared_ptr<QuarnSessionTransport> transport)
    : transport_(std::move(transport)), headroom_(transport_->reliableMessageHeadroom()) {}

void QuarnSessionSendQueue::open(bool encryptionEnabled, std::optional<QuarnSessionSecurityContext> securityContext) {
  std::lock_guard guard(lock_);
  isOpen_ = true;
  encryptionEnabled_ = encryptionEnabled;
  securityContext_ = std::move(securityContext);
}

void QuarnSessionSendQueue::close() {
  std::lock_guard guard(lock_);
  isOpen_ = false;
  openStreams_.reset();
}

void QuarnSessionSendQueue::setStreamOpen(std::uint16_t id, bool isOpen) {
  std::lock_guard guard(lock_);
  openStreams_.set(id, isOpen);
}

boost::asio::awaitable<void> QuarnSessionSendQueue::send(QuarnSessionStreamEnvelope envelope, Admission admission) {
  platform::foundation::Bytes frame;
  std::shared_ptr<Waiting> waiting;
  {
    std::lock_guard guard(lock_);
    if (!isOpen_ && admission == Admission::close) co_return;
    const auto id = envelope.streamID;
    admitLocked(id, admission);
    // Sealed here, under the lock, so that the order of the sequence numbers
    // is the order of the writes.
    frame = encodeSessionFrame(envelope, encryptionEnabled_, securityContext_, headroom_);
    if (admission == Admission::open) openStreams_.set(id);
    if (admission == Admission::close) openStreams_.reset(id);
    waiting = takeTurnLocked(frame);
  }
  envelope = {};
  co_await writeInTurn(std::move(frame), std::move(waiting));
}

boost::asio::awaitable<void> QuarnSessionSendQueue::sendData(std::uint16_t id, platform::foundation::ByteView payload) {
  // Not a coroutine of its own: the payload is sealed in this call, and the
  // write is the one coroutine that follows.
  platform::foundation::Bytes frame;
  std::shared_ptr<Waiting> waiting;
  {
    std::lock_guard guard(lock_);
    admitLocked(id, Admission::data);
    frame = encodeSessionDataFrame(id, payload, encryptionEnabled_, securityContext_, headroom_);
    waiting = takeTurnLocked(frame);
  }
  return writeInTurn(std::move(frame), std::move(waiting));
}

std::shared_ptr<QuarnSessionSendQueue::Waiting> QuarnSessionSendQueue::takeTurnLocked(
    platform::foundation::Bytes& frame) {
  if (!writing_) {
    writing_ = true;
    return nullptr;
  }
  auto waiting = std::make_shared<Waiting>();
  waiting->frame = std::move(frame);
  waiting_.push_back(waiting);
  return waiting;
}

boost::asio::awaitable<void> QuarnSessionSendQueue::writeInTurn(platform::foundation::Bytes frame,
                                                                std::shared_ptr<Waiting> waiting) {
  if (waiting) {
    co_await waiting->turn.wait();
    frame = std::move(waiting->frame);
  }
  std::exception_ptr failure;
  try {
    co_await transport_->sendMessageWithHeadroom(std::move(frame));
  } catch (...) {
    failure = std::current_exception();
  }
  passTurn();
  if (failure) std::rethrow_exception(failure);
}

void QuarnSessionSendQueue::admitLocked(std::uint16_t id, Admission admission) const {
  if (!isOpen_) throw QuarnError::protocolError(sendQueueNotReady);
  if (admission == Admission::data && !openStreams_.test(id))
    throw QuarnError::protocolError("Authenticated Quarn stream " + std::to_string(id) + " is not open.");
}

std::vector<platform::foundation::Bytes> QuarnSessionSendQueue::sealDataBatch(
    std::uint16_t id, std::vector<platform::foundation::Bytes> envelopes) {
  std::lock_guard guard(lock_);
  admitLocked(id, Admission::data);
  return encodeSessionDataBatch(std::move(envelopes), encryptionEnabled_, securityContext_);
}

void QuarnSessionSendQueue::passTurn() {
  std::shared_ptr<Waiting> next;
  {
    std::lock_guard guard(lock_);
    if (waiting_.empty()) {
      writing_ = false;
      return;
    }
    next = std::move(waiting_.front());
    waiting_.pop_front();
  }
  next->turn.resume();
}

}  // namespace quarn::detail
