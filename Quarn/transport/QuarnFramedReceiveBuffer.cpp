#include "Quarn/transport/QuarnFramedReceiveBuffer.hpp"

#include <algorithm>
#include <utility>

#include "Quarn/foundation/QuarnError.hpp"
#include "Quarn/peers/QuarnNetworkConfiguration.hpp"
#include "platform/foundation/ByteCoding.hpp"

namespace quarn {
namespace {

constexpr std::size_t headerBytes = 4;
// Storage kept after the buffer empties; larger storage goes back to the allocator.
constexpr std::size_t keptCapacity = 4 * static_cast<std::size_t>(QuarnFramedReceiveBuffer::maximumReadAheadBytes);
// Chunks shorter than this join the last part of a frame being assembled.
constexpr std::size_t smallAssemblyPart = 16 * 1024;
constexpr const char* framedBudgetExceededText = "Incoming Quarn frame exceeds the aggregate retained-capacity budget.";

std::uint32_t lengthAt(platform::foundation::ByteView bytes, std::size_t offset) {
  platform::foundation::ByteReader reader(bytes.subspan(offset, headerBytes));
  return reader.u32be();
}

struct FrameWalk {
  std::size_t tailStart;
  std::int64_t wholeFrames;
  bool tailPresent;
};

FrameWalk walkFrames(platform::foundation::ByteView bytes, std::size_t position, std::int64_t wholeFrames) {
  for (;;) {
    if (position >= bytes.size()) return {position, wholeFrames, false};
    const std::size_t remaining = bytes.size() - position;
    if (remaining < headerBytes) return {position, wholeFrames, true};
    const std::uint64_t length = lengthAt(bytes, position);
    if (length > static_cast<std::uint64_t>(QuarnMessageLimits::maxFrameBytes)) return {position, wholeFrames, true};
    if (remaining < length + headerBytes) return {position, wholeFrames, true};
    position += static_cast<std::size_t>(length) + headerBytes;
    ++wholeFrames;
  }
}

void releaseStorage(platform::foundation::Bytes& storage) {
  if (storage.capacity() > keptCapacity) {
    platform::foundation::Bytes().swap(storage);
  } else {
    storage.clear();
  }
}

}  // namespace

QuarnFramedReceiveBuffer::QuarnFramedReceiveBuffer(std::shared_ptr<QuarnIncomingRetainedCapacityBudget> budget)
    : retainedCapacityBudget_(budget ? std::move(budget)
                                     : std::make_shared<QuarnIncomingRetainedCapacityBudget>(maximumRetainedBytes,
                                                                                            maximumRetainedBytes)) {}

QuarnFramedReceiveBuffer::~QuarnFramedReceiveBuffer() { discard(); }

std::int64_t QuarnFramedReceiveBuffer::retainedFrameCount(platform::foundation::ByteView bytes) {
  const auto walk = walkFrames(bytes, 0, 0);
  return walk.wholeFrames + (walk.tailPresent ? 1 : 0);
}

QuarnFramedReceiveBuffer::Scan QuarnFramedReceiveBuffer::scanFrom(std::size_t from, std::int64_t wholeFrames) const {
  const auto walk = walkFrames(platform::foundation::ByteView(storage_), from, wholeFrames);
  return Scan{walk.tailStart, walk.wholeFrames, walk.tailPresent};
}

void QuarnFramedReceiveBuffer::append(platform::foundation::ByteView chunk) {
  reusable_.clear();
  if (chunk.empty()) throw QuarnError::protocolError("Received an empty Quarn frame chunk.");
  if (static_cast<std::int64_t>(chunk.size()) > maximumRetainedBytes - count()) {
    throw QuarnError::protocolError("Incoming Quarn frame exceeds the framed transport receive-buffer limit.");
  }
  if (frontBytes_ > 0 && !assembled_) return appendToAssembly(chunk, nullptr);
  // Keep the storage itself within the cap: drop the consumed front before it would grow past it.
  if (readOffset_ > 0 && storage_.size() + chunk.size() > static_cast<std::size_t>(maximumRetainedBytes)) compact();
  const std::size_t previousSize = storage_.size();
  storage_.insert(storage_.end(), chunk.begin(), chunk.end());
  admitAppended(previousSize, chunk.size());
  lastAppendBytes_ = chunk.size();
}

platform::foundation::Bytes QuarnFramedReceiveBuffer::appendOwned(platform::foundation::Bytes chunk) {
  reusable_.clear();
  const bool fits = !chunk.empty() && static_cast<std::int64_t>(chunk.size()) <= maximumRetainedBytes - count();
  if (fits && frontBytes_ > 0 && !assembled_) {
    // Kept as it came when it carries the frame on; handed back when the frame only needed a copy of its start.
    appendToAssembly(chunk, &chunk);
    return chunk;
  }
  if (fits && frontBytes_ == 0 && !storage_.empty()) {
    if (auto spare = adoptCompletingTail(chunk)) return std::move(*spare);
  }
  if (!storage_.empty() || !fits) {
    append(chunk);
    return chunk;
  }
  // Nothing stored (an emptied buffer starts over at offset 0): the chunk becomes the storage.
  storage_.swap(chunk);
  chunk.clear();
  admitAppended(0, storage_.size());
  lastAppendBytes_ = storage_.size();
  return chunk;
}

std::optional<platform::foundation::Bytes> QuarnFramedReceiveBuffer::adoptCompletingTail(
    platform::foundation::Bytes& chunk) {
  // Only a partial frame is stored: every whole frame ahead of it was taken.
  if (tailStart_ != readOffset_ || wholeFramesBeforeTail_ != 0) return std::nullopt;
  const std::size_t stored = storage_.size() - readOffset_;
  if (stored == 0 || stored + chunk.size() < headerBytes) return std::nullopt;
  std::uint8_t header[headerBytes];
  for (std::size_t i = 0; i < headerBytes; ++i) header[i] = i < stored ? storage_[readOffset_ + i] : chunk[i - stored];
  const std::int64_t length = lengthAt(platform::foundation::ByteView(header, headerBytes), 0);
  if (length > QuarnMessageLimits::maxFrameBytes) return std::nullopt;  // append() tells
  const std::size_t frameBytes = headerBytes + static_cast<std::size_t>(length);
  if (stored >= frameBytes || frameBytes - stored > chunk.size()) return std::nullopt;
  const std::size_t need = frameBytes - stored;
  // Reserved: the chunk's bytes, and the frames that start in it behind the completed one.
  const auto rest = platform::foundation::ByteView(chunk).subspan(need);
  const auto walk = walkFrames(rest, 0, 0);
  const std::int64_t frames = 1 + walk.wholeFrames + (walk.tailPresent ? 1 : 0);
  if (!retainedCapacityBudget_->tryReserve(static_cast<std::int64_t>(chunk.size()), frames - retainedFrameCount_))
    throw QuarnError::protocolError(framedBudgetExceededText);
  // The frame's payload gets a buffer of its own, as an assembled frame's does.
  platform::foundation::Bytes payload;
  payload.reserve(static_cast<std::size_t>(length));
  if (stored > headerBytes)
    payload.insert(payload.end(), storage_.begin() + static_cast<std::ptrdiff_t>(readOffset_ + headerBytes),
                   storage_.end());
  const std::size_t skip = stored < headerBytes ? headerBytes - stored : 0;
  payload.insert(payload.end(), chunk.begin() + static_cast<std::ptrdiff_t>(skip),
                 chunk.begin() + static_cast<std::ptrdiff_t>(need));
  assemblyLength_ = length;
  assembled_ = std::move(payload);
  frontBytes_ = static_cast<std::int64_t>(frameBytes);
  retainedFrameCount_ = frames;
  // The chunk becomes the storage, uncopied, with what follows the frame at
  // the read offset; the former storage goes back to the caller.
  platform::foundation::Bytes spare;
  if (rest.empty()) {
    spare = std::move(chunk);
    releaseStorage(storage_);
    readOffset_ = 0;
  } else {
    spare = std::move(storage_);
    storage_ = std::move(chunk);
    readOffset_ = need;
  }
  tailStart_ = readOffset_ + walk.tailStart;
  wholeFramesBeforeTail_ = walk.wholeFrames;
  lastAppendBytes_ = rest.size();
  return spare;
}

void QuarnFramedReceiveBuffer::admitAppended(std::size_t previousSize, std::size_t added) {
  const auto scan = scanFrom(tailStart_, wholeFramesBeforeTail_);
  const std::int64_t frames = frontFrames() + scan.wholeFrames + (scan.tailPresent ? 1 : 0);
  if (!retainedCapacityBudget_->tryReserve(static_cast<std::int64_t>(added), frames - retainedFrameCount_)) {
    storage_.resize(previousSize);
    throw QuarnError::protocolError(framedBudgetExceededText);
  }
  retainedFrameCount_ = frames;
  tailStart_ = scan.tailStart;
  wholeFramesBeforeTail_ = scan.wholeFrames;
  startAssemblyIfLarge();
}

void QuarnFramedReceiveBuffer::startAssemblyIfLarge() {
  if (frontBytes_ > 0) return;
  const std::int64_t stored = count();
  if (stored < static_cast<std::int64_t>(headerBytes)) return;
  const std::int64_t length = lengthAt(platform::foundation::ByteView(storage_), readOffset_);
  if (length < assembledFrameBytes || length > QuarnMessageLimits::maxFrameBytes ||
      stored >= length + static_cast<std::int64_t>(headerBytes))
    return;
  // The frame runs past the stored bytes, so nothing follows it: the whole
  // storage becomes the first part, uncopied, with the frame at the read offset.
  assemblyLength_ = length;
  assemblyOffset_ = readOffset_;
  frontBytes_ = stored;
  assemblyParts_.push_back(std::move(storage_));
  storage_ = platform::foundation::Bytes();
  readOffset_ = 0;
  tailStart_ = 0;
  wholeFramesBeforeTail_ = 0;
}

void QuarnFramedReceiveBuffer::appendToAssembly(platform::foundation::ByteView chunk,
                                                platform::foundation::Bytes* owned) {
  const auto need = static_cast<std::size_t>(assemblyLength_ + static_cast<std::int64_t>(headerBytes) - frontBytes_);
  if (chunk.size() < need) {
    if (!retainedCapacityBudget_->tryReserve(static_cast<std::int64_t>(chunk.size()), 0))
      throw QuarnError::protocolError(framedBudgetExceededText);
    if (chunk.size() < smallAssemblyPart) {
      // A short read joins the last part: a peer that trickles its frame a
      // few bytes at a time makes no more buffers than one that sends it whole.
      auto& last = assemblyParts_.back();
      last.insert(last.end(), chunk.begin(), chunk.end());
    } else {
      assemblyParts_.push_back(owned ? std::move(*owned) : platform::foundation::Bytes(chunk.begin(), chunk.end()));
    }
    frontBytes_ += static_cast<std::int64_t>(chunk.size());
    return;
  }
  // The chunk completes the frame; what follows it starts the storage anew.
  const auto rest = chunk.subspan(need);
  const auto walk = walkFrames(rest, 0, 0);
  const std::int64_t restFrames = walk.wholeFrames + (walk.tailPresent ? 1 : 0);
  if (!retainedCapacityBudget_->tryReserve(static_cast<std::int64_t>(chunk.size()), restFrames))
    throw QuarnError::protocolError(framedBudgetExceededText);
  platform::foundation::Bytes payload;
  payload.reserve(static_cast<std::size_t>(assemblyLength_));
  std::size_t skip = assemblyOffset_ + headerBytes;
  for (const auto& part : assemblyParts_) {
    payload.insert(payload.end(), part.begin() + static_cast<std::ptrdiff_t>(skip), part.end());
    skip = 0;
  }
  payload.insert(payload.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(need));
  // The parts' storage goes back to the caller in place of a chunk kept below,
  // as it stands (whole, nothing to clear before the next read into it).
  platform::foundation::Bytes freed = std::move(assemblyParts_.back());
  assemblyParts_.pop_back();
  // The other parts serve the caller's next reads too.
  for (auto& part : assemblyParts_) reusable_.push_back(std::move(part));
  assemblyParts_.clear();
  assembled_ = std::move(payload);
  frontBytes_ = assemblyLength_ + static_cast<std::int64_t>(headerBytes);
  if (!rest.empty()) {
    if (owned) {
      storage_ = std::move(*owned);
      readOffset_ = need;
      *owned = std::move(freed);
    } else {
      storage_.assign(rest.begin(), rest.end());
      readOffset_ = 0;
    }
  }
  tailStart_ = readOffset_ + walk.tailStart;
  wholeFramesBeforeTail_ = walk.wholeFrames;
  retainedFrameCount_ = 1 + restFrames;
  lastAppendBytes_ = rest.size();
}

std::optional<platform::foundation::Bytes> QuarnFramedReceiveBuffer::takeReusableBuffer() {
  if (reusable_.empty()) return std::nullopt;
  platform::foundation::Bytes buffer = std::move(reusable_.back());
  reusable_.pop_back();
  return buffer;
}

void QuarnFramedReceiveBuffer::flattenAssembly() {
  if (frontBytes_ == 0) return;
  platform::foundation::Bytes flat;
  flat.reserve(static_cast<std::size_t>(count()));
  if (assembled_) {
    const auto length = static_cast<std::uint32_t>(assemblyLength_);
    flat = {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    flat.insert(flat.end(), assembled_->begin(), assembled_->end());
  } else {
    std::size_t skip = assemblyOffset_;
    for (const auto& part : assemblyParts_) {
      flat.insert(flat.end(), part.begin() + static_cast<std::ptrdiff_t>(skip), part.end());
      skip = 0;
    }
  }
  flat.insert(flat.end(), storage_.begin() + static_cast<std::ptrdiff_t>(readOffset_), storage_.end());
  storage_ = std::move(flat);
  readOffset_ = 0;
  assemblyParts_.clear();
  assembled_.reset();
  frontBytes_ = 0;
  const auto scan = scanFrom(0, 0);
  tailStart_ = scan.tailStart;
  wholeFramesBeforeTail_ = scan.wholeFrames;
  lastAppendBytes_ = 0;
}

std::int64_t QuarnFramedReceiveBuffer::declaredPayloadLength() const {
  if (count() < static_cast<std::int64_t>(headerBytes)) throw QuarnError::protocolError("Incomplete Quarn frame header.");
  if (frontBytes_ > 0) return assemblyLength_;
  return lengthAt(platform::foundation::ByteView(storage_), readOffset_);
}

platform::foundation::Bytes QuarnFramedReceiveBuffer::consumeCompleteFrame(std::int64_t requiredBytes) {
  if (requiredBytes < static_cast<std::int64_t>(headerBytes) || requiredBytes > count()) {
    throw QuarnError::protocolError("Attempted to consume an incomplete Quarn frame.");
  }
  if (frontBytes_ > 0) {
    if (!assembled_ || requiredBytes != frontBytes_) {
      // A cut other than the assembled frame: taken as a plain buffer takes it.
      flattenAssembly();
    } else {
      auto payload = std::move(*assembled_);
      assembled_.reset();
      frontBytes_ = 0;
      retainedCapacityBudget_->release(requiredBytes, 1);
      retainedFrameCount_ = std::max<std::int64_t>(retainedFrameCount_ - 1, 0);
      if (readOffset_ == storage_.size()) {
        releaseStorage(storage_);
        readOffset_ = 0;
        tailStart_ = 0;
        wholeFramesBeforeTail_ = 0;
      }
      startAssemblyIfLarge();
      return payload;
    }
  }
  const auto required = static_cast<std::size_t>(requiredBytes);
  const auto first = storage_.begin() + static_cast<std::ptrdiff_t>(readOffset_);
  platform::foundation::Bytes payload(first + static_cast<std::ptrdiff_t>(headerBytes),
                                      first + static_cast<std::ptrdiff_t>(required));
  dropStoredFrame(required);
  return payload;
}

std::optional<platform::foundation::ByteView> QuarnFramedReceiveBuffer::completeFrameInPlace(
    std::int64_t requiredBytes) const {
  if (frontBytes_ > 0 || requiredBytes < static_cast<std::int64_t>(headerBytes) || requiredBytes > count())
    return std::nullopt;
  return platform::foundation::ByteView(storage_).subspan(readOffset_ + headerBytes,
                                                          static_cast<std::size_t>(requiredBytes) - headerBytes);
}

void QuarnFramedReceiveBuffer::skipCompleteFrame(std::int64_t requiredBytes) {
  if (completeFrameInPlace(requiredBytes)) return dropStoredFrame(static_cast<std::size_t>(requiredBytes));
  (void)consumeCompleteFrame(requiredBytes);
}

void QuarnFramedReceiveBuffer::dropStoredFrame(std::size_t required) {
  const std::size_t begin = readOffset_;
  const bool wasWholeFrameAhead =
      begin < tailStart_ && required == headerBytes + lengthAt(platform::foundation::ByteView(storage_), begin);
  readOffset_ += required;
  retainedCapacityBudget_->release(static_cast<std::int64_t>(required), 1);
  retainedFrameCount_ = std::max<std::int64_t>(retainedFrameCount_ - 1, 0);
  if (wasWholeFrameAhead) {
    --wholeFramesBeforeTail_;
  } else {
    // A cut that is not the front frame: the next append walks again from here.
    tailStart_ = readOffset_;
    wholeFramesBeforeTail_ = 0;
  }
  if (readOffset_ == storage_.size()) {
    releaseStorage(storage_);
    readOffset_ = 0;
    tailStart_ = 0;
  } else if (storage_.size() > 2 * (storage_.size() - readOffset_) + lastAppendBytes_) {
    // The consumed front outweighs what is left beyond the last append's
    // bytes: it goes. A storage read through from one large append (a chunk
    // taken as the storage) keeps its front until it empties, rather than
    // moving its rest forward again and again.
    compact();
  }
  startAssemblyIfLarge();
}

void QuarnFramedReceiveBuffer::discard() {
  if (count() == 0 && retainedFrameCount_ == 0) return;
  const std::int64_t bytes = count();
  const std::int64_t frames = retainedFrameCount_;
  releaseStorage(storage_);
  readOffset_ = 0;
  tailStart_ = 0;
  wholeFramesBeforeTail_ = 0;
  retainedFrameCount_ = 0;
  assemblyParts_.clear();
  reusable_.clear();
  assembled_.reset();
  frontBytes_ = 0;
  lastAppendBytes_ = 0;
  retainedCapacityBudget_->release(bytes, frames);
}

void QuarnFramedReceiveBuffer::compact() {
  storage_.erase(storage_.begin(), storage_.begin() + static_cast<std::ptrdiff_t>(readOffset_));
  tailStart_ -= std::min(tailStart_, readOffset_);
  readOffset_ = 0;
}

}  // namespace quarn
