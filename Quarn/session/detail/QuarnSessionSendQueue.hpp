// The reliable send path of a ready session: the frames of its stream
// envelopes (data, open, close) are sealed in the order they are admitted
// and written to the transport in that same order, one at a time, each by
// the caller that sent it, on the caller's own thread. A caller that finds
// the transport free writes at once (no hand-off to the session's strand);
// one that finds a write under way waits for its turn, which the writer
// before it hands over when its own write has ended.
//
//   auto queue = std::make_shared<QuarnSessionSendQueue>(transport);
//   queue->open(true, securityContext);               // on the session's strand, once ready
//   queue->setStreamOpen(3, true);                    // as the stream table changes
//   QuarnSessionStreamEnvelope envelope{Kind::data, 3, std::nullopt, payload};   // named: see Actor.hpp on g++ 12
//   co_await queue->send(std::move(envelope), QuarnSessionSendQueue::Admission::data);
//   co_await queue->sendData(3, payloadView);         // the view is sealed before the first suspension
//   queue->close();                                    // at termination
//
// Admission checks what the session's strand would (the session is ready,
// a data envelope's stream is open) against the queue's own copy of those
// facts, which the strand keeps current. Lock-guarded: callable from any
// thread; the lock is held only to admit and seal, never across a write.
//
// The queue also admits and seals the unreliable lane's queued batches
// (sealDataBatch), so that they too need no hop to the strand; those it
// does not write: the caller hands them to its transport's queues.
#pragma once

#include <bitset>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Quarn/reliable/QuarnSessionTransport.hpp"
#include "Quarn/security/QuarnSessionSecurityContext.hpp"
#include "Quarn/session/QuarnSessionStreamEnvelope.hpp"

namespace quarn::detail {

class QuarnSessionSendQueue {
 public:
  /// What admission requires of an envelope, and what it changes.
  enum class Admission {
    /// The stream must be open.
    data,
    /// Marks the stream open.
    open,
    /// Marks the stream closed; on a queue that is not open it is dropped quietly.
    close,
  };

  explicit QuarnSessionSendQueue(std::shared_ptr<QuarnSessionTransport> transport);

  /// Admits envelopes from now on, sealed with `securityContext` when `encryptionEnabled`.
  void open(bool encryptionEnabled, std::optional<QuarnSessionSecurityContext> securityContext);
  /// Refuses envelopes from now on and forgets every open stream; frames
  /// already admitted are still written.
  void close();
  void setStreamOpen(std::uint16_t id, bool isOpen);

  /// Seals `envelope` and writes it after every frame admitted before it.
  /// Throws "Authenticated Quarn session is not ready." on a queue that is
  /// not open, "Authenticated Quarn stream N is not open." for data on a
  /// stream that is not, the seal's errors, and the transport's write error.
  boost::asio::awaitable<void> send(QuarnSessionStreamEnvelope envelope, Admission admission);
  /// send() of a data envelope of `payload` on stream `id`. The payload is
  /// sealed in the call and not read after; admission and seal errors are
  /// thrown by the call itself, the write's by the awaitable.
  boost::asio::awaitable<void> sendData(std::uint16_t id, platform::foundation::ByteView payload);

  /// The frames of the encoded data envelopes `envelopes` of stream `id`,
  /// admitted as send() admits data and sealed as consecutive records in one
  /// step (each frame its class byte and its record, no headroom). Throws as
  /// send() does before its write.
  [[nodiscard]] std::vector<platform::foundation::Bytes> sealDataBatch(
      std::uint16_t id, std::vector<platform::foundation::Bytes> envelopes);

 private:
  struct Waiting;
  /// Under lock_: the caller may write at once (none), or waits for its turn
  /// with `frame`, which moves into the returned entry.
  std::shared_ptr<Waiting> takeTurnLocked(platform::foundation::Bytes& frame);
  /// Writes `frame` (or, after its turn, the waiting entry's) and passes the turn on.
  boost::asio::awaitable<void> writeInTurn(platform::foundation::Bytes frame, std::shared_ptr<Waiting> waiting);
  /// Lets the next waiting caller write, or marks the transport free.
  void passTurn();
  /// Under lock_: throws unless the queue is open and, for data, stream `id` is.
  void admitLocked(std::uint16_t id, Admission admission) const;

  const std::shared_ptr<QuarnSessionTransport> transport_;
  const std::size_t headroom_;

  std::mutex lock_;
  // Guarded by lock_.
  bool isOpen_ = false;
  bool encryptionEnabled_ = false;
  std::optional<QuarnSessionSecurityContext> securityContext_;
  std::bitset<65536> openStreams_;
  bool writing_ = false;
  std::deque<std::shared_ptr<Waiting>> waiting_;
};

}  // namespace quarn::detail
