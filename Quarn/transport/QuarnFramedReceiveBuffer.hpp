// The bytes a framed connection has received from its stream and not yet
// handed out as frames (a 4-byte big-endian payload length, then the
// payload). Every stored byte and every frame that starts in the buffer,
// whole or partial, is reserved against a retained-capacity budget, so the
// memory held by unread incoming data is bounded per connection and, through
// the budget's parents, per session and per node. The buffer also caps its
// own size (one largest frame plus one read-ahead).
//
//   QuarnFramedReceiveBuffer buffer(budget);
//   buffer.append(chunk);                          // throws on a limit
//   if (buffer.count() >= 4) {
//     auto required = 4 + buffer.declaredPayloadLength();
//     if (buffer.count() >= required) deliver(buffer.consumeCompleteFrame(required));
//   }
//   // Or, read where it lies:
//   if (auto view = buffer.completeFrameInPlace(required)) { use(*view); buffer.skipCompleteFrame(required); }
//
// Appends go in place behind a read offset; the consumed front is compacted
// away once it outweighs what is left beyond the last append, so each byte
// is copied in once and moved at most a bounded number of times. A chunk the
// caller gives up that completes the partial frame stored ahead of it is not
// copied in: the frame is completed from it into a buffer of its own, and
// the chunk becomes the storage. A large frame (64 KiB or more)
// whose bytes are still arriving is assembled instead: the chunks that carry
// it are kept as they came, and once the last of them is there its payload is
// copied out of them into a buffer of its own, so that its bytes are copied
// once rather than into the storage and again out of it. Not thread-safe: one
// owner, on its own executor. Every failure is a QuarnError::protocolError
// and changes nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Quarn/session-records/QuarnIncomingRetainedCapacityBudget.hpp"
#include "platform/foundation/Bytes.hpp"

namespace quarn {

class QuarnFramedReceiveBuffer {
 public:
  /// The most bytes one receive from the connection may ask for.
  static constexpr std::int64_t maximumReadAheadBytes = 262'144;
  /// The largest whole frame (4 + 33,554,437) plus one read-ahead.
  static constexpr std::int64_t maximumRetainedBytes = 33'816'585;
  /// Frames of at least this payload are assembled from the chunks that carry them.
  static constexpr std::int64_t assembledFrameBytes = 65'536;

  /// Without a budget the buffer makes a private one whose limits only its own size cap reaches.
  explicit QuarnFramedReceiveBuffer(std::shared_ptr<QuarnIncomingRetainedCapacityBudget> retainedCapacityBudget = nullptr);
  /// Returns everything still reserved to the budget.
  ~QuarnFramedReceiveBuffer();
  QuarnFramedReceiveBuffer(const QuarnFramedReceiveBuffer&) = delete;
  QuarnFramedReceiveBuffer& operator=(const QuarnFramedReceiveBuffer&) = delete;

  /// Stores one received chunk. Throws "Received an empty Quarn frame chunk.",
  /// "Incoming Quarn frame exceeds the framed transport receive-buffer limit."
  /// or "Incoming Quarn frame exceeds the aggregate retained-capacity budget.".
  void append(platform::foundation::ByteView chunk);
  /// append() of a chunk the caller gives up: when nothing is stored its
  /// buffer becomes the storage, uncopied. Returns a buffer the caller may
  /// reuse (its contents are no longer needed). Throws as append().
  platform::foundation::Bytes appendOwned(platform::foundation::Bytes chunk);
  /// After appendOwned(): one more buffer whose contents are no longer
  /// needed (a frame completed from several chunks frees them all), until
  /// none is left. Those not taken before the next append are dropped.
  [[nodiscard]] std::optional<platform::foundation::Bytes> takeReusableBuffer();
  /// The payload length at the front (0 ... 4,294,967,295); the bytes stay.
  /// Throws "Incomplete Quarn frame header." below 4 stored bytes.
  [[nodiscard]] std::int64_t declaredPayloadLength() const;
  /// Cuts the frame of `requiredBytes` (header included) off the front and
  /// returns its payload as a buffer of its own. Throws "Attempted to consume
  /// an incomplete Quarn frame." below 4 or above the stored count.
  [[nodiscard]] platform::foundation::Bytes consumeCompleteFrame(std::int64_t requiredBytes);
  /// The payload of the front frame of `requiredBytes` (header included)
  /// where it lies in the storage, valid until the buffer next changes; none
  /// when the frame is not all stored or has a buffer of its own (one
  /// completed from several reads), which consumeCompleteFrame() hands out.
  [[nodiscard]] std::optional<platform::foundation::ByteView> completeFrameInPlace(std::int64_t requiredBytes) const;
  /// consumeCompleteFrame() without the payload: after completeFrameInPlace()
  /// gave a view, the frame goes without being copied. Throws as consumeCompleteFrame().
  void skipCompleteFrame(std::int64_t requiredBytes);
  /// Empties the buffer and returns its reservation; usable again at once.
  void discard();

  /// Stored (unconsumed) bytes.
  [[nodiscard]] std::int64_t count() const noexcept {
    return frontBytes_ + static_cast<std::int64_t>(storage_.size() - readOffset_);
  }
  [[nodiscard]] std::int64_t retainedStorageBytesForTesting() const noexcept { return count(); }
  /// Frames whose bytes lie in the buffer and are reserved as payloads.
  [[nodiscard]] std::int64_t retainedFrameCount() const noexcept { return retainedFrameCount_; }
  /// Bytes the storage occupies, the consumed front included, and those of a frame being assembled (tests).
  [[nodiscard]] std::size_t storageSizeForTesting() const noexcept {
    return storage_.size() + static_cast<std::size_t>(frontBytes_);
  }
  [[nodiscard]] const std::shared_ptr<QuarnIncomingRetainedCapacityBudget>& retainedCapacityBudget() const noexcept {
    return retainedCapacityBudget_;
  }

  /// The frames that start in `bytes`: whole frames, plus one for a trailing
  /// partial frame or header; a frame declaring more than the largest payload
  /// counts once and ends the count.
  [[nodiscard]] static std::int64_t retainedFrameCount(platform::foundation::ByteView bytes);

 private:
  struct Scan {
    std::size_t tailStart;
    std::int64_t wholeFrames;
    bool tailPresent;
  };
  /// Walks whole frames from `from` (an offset into storage_).
  [[nodiscard]] Scan scanFrom(std::size_t from, std::int64_t wholeFrames) const;
  // Reserves the `added` bytes just stored after `previousSize`, or takes them out again and throws.
  void admitAppended(std::size_t previousSize, std::size_t added);
  void compact();
  // Cuts the whole frame of `requiredBytes` at the read offset off the storage.
  void dropStoredFrame(std::size_t requiredBytes);
  // The front frame, when it is large and not all there, leaves the storage for assembly.
  void startAssemblyIfLarge();
  // Takes a chunk while a frame is assembled: keeps it, or completes the frame from it.
  void appendToAssembly(platform::foundation::ByteView chunk, platform::foundation::Bytes* owned);
  // Puts what is assembled back in the storage, as a plain buffer would hold it.
  void flattenAssembly();
  // appendOwned() of a chunk that completes the partial frame stored ahead
  // of it: the frame is completed into a buffer of its own (as an assembled
  // one), and the chunk becomes the storage with what follows at the read
  // offset. Returns the buffer freed for the caller; none when the chunk
  // does not complete a lone stored partial frame. Throws when the budget refuses.
  [[nodiscard]] std::optional<platform::foundation::Bytes> adoptCompletingTail(platform::foundation::Bytes& chunk);
  // The frames taken as front: one while a frame is assembled or assembled.
  [[nodiscard]] std::int64_t frontFrames() const noexcept { return frontBytes_ > 0 ? 1 : 0; }

  platform::foundation::Bytes storage_;
  std::size_t readOffset_ = 0;
  std::shared_ptr<QuarnIncomingRetainedCapacityBudget> retainedCapacityBudget_;
  std::int64_t retainedFrameCount_ = 0;
  // The start of the first frame not known to be whole, and the whole frames
  // ahead of it, so an append walks only the new frames.
  std::size_t tailStart_ = 0;
  std::int64_t wholeFramesBeforeTail_ = 0;
  // The front frame while it is assembled: the chunks that carry it (its
  // header first), or once they all came, its payload. frontBytes_ counts
  // its bytes (the header included) and is 0 when there is none; the
  // storage then holds only what follows the frame.
  std::vector<platform::foundation::Bytes> assemblyParts_;
  // The parts of the last frame completed, but one, which appendOwned()
  // handed back: for takeReusableBuffer().
  std::vector<platform::foundation::Bytes> reusable_;
  std::size_t assemblyOffset_ = 0;   // where the frame starts in the first part
  std::int64_t assemblyLength_ = 0;  // the payload's declared length
  std::optional<platform::foundation::Bytes> assembled_;
  std::int64_t frontBytes_ = 0;
  // The bytes the last append put in the storage: its consumed front is
  // dropped once it outweighs what is left beyond them.
  std::size_t lastAppendBytes_ = 0;
};

}  // namespace quarn
