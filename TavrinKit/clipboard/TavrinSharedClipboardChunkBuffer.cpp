#include "TavrinKit/clipboard/TavrinSharedClipboardChunkBuffer.hpp"

namespace tavrin::kit {

namespace pf = platform::foundation;

TavrinSharedClipboardChunkBuffer::TavrinSharedClipboardChunkBuffer(
    std::shared_ptr<const platform::concurrency::SleepClock> clock)
    : clock_(clock ? std::move(clock) : platform::concurrency::continuousSleepClock()) {}

std::optional<pf::Bytes> TavrinSharedClipboardChunkBuffer::completed(pf::Bytes payload,
                                                                   const SharedClipboardRepresentation& r) const {
  if (!TavrinSharedClipboard::isAcceptableReceivedPayload(payload, r)) return std::nullopt;
  return payload;
}

std::optional<pf::Bytes> TavrinSharedClipboardChunkBuffer::addChunk(const pf::UUID& changeID, std::int64_t i,
                                                                  std::int64_t c, pf::ByteView payload,
                                                                  const SharedClipboardRepresentation& r) {
  const auto now = clock_->now();
  std::erase_if(pending_, [&](const auto& entry) { return now - entry.second.startedAt >= pendingTransferLifetime; });

  namespace clipboard = TavrinSharedClipboard;
  if (!clipboard::isValidRepresentationMetadata(r)) return std::nullopt;
  if (r.kind == SharedClipboardRepresentationKind::unsupported) return std::nullopt;
  if (r.byteCount > clipboard::maximumPayloadBytes(r)) return std::nullopt;
  const auto expected = clipboard::expectedChunkPayloadByteCount(r.byteCount, i, c);
  if (!expected || payload.empty() || static_cast<std::int64_t>(payload.size()) != *expected) return std::nullopt;
  if (c == 1) return completed(pf::Bytes(payload.begin(), payload.end()), r);

  auto existing = pending_.find(changeID);
  if (existing == pending_.end() && pendingTransferCount() >= maximumPendingTransferCount) {
    auto oldest = pending_.begin();
    for (auto it = std::next(oldest); it != pending_.end(); ++it) {
      if (it->second.startedAt < oldest->second.startedAt) oldest = it;
    }
    pending_.erase(oldest);
  }
  // A chunk is checked against its transfer before anything changes, and
  // stored in place, so a change's chunks are never copied again.
  PendingTransfer fresh{c, r, {}, 0, now};
  PendingTransfer& transfer = existing != pending_.end() ? existing->second : fresh;
  if (transfer.chunkCount != c || transfer.representation != r || transfer.chunks.contains(i)) return std::nullopt;
  std::int64_t total = 0;
  if (__builtin_add_overflow(transfer.receivedByteCount, static_cast<std::int64_t>(payload.size()), &total) ||
      total > r.byteCount) {
    pending_.erase(changeID);
    return std::nullopt;
  }
  transfer.chunks.emplace(i, pf::Bytes(payload.begin(), payload.end()));
  transfer.receivedByteCount = total;
  if (static_cast<std::int64_t>(transfer.chunks.size()) < c) {
    if (existing == pending_.end()) pending_.emplace(changeID, std::move(fresh));
    return std::nullopt;
  }
  PendingTransfer done = std::move(transfer);
  pending_.erase(changeID);
  if (done.receivedByteCount != r.byteCount) return std::nullopt;
  pf::Bytes result;
  result.reserve(static_cast<std::size_t>(r.byteCount));
  for (std::int64_t index = 0; index < c; ++index) {
    auto chunk = done.chunks.find(index);
    if (chunk == done.chunks.end()) return std::nullopt;
    result.insert(result.end(), chunk->second.begin(), chunk->second.end());
  }
  return completed(std::move(result), r);
}

void TavrinSharedClipboardChunkBuffer::reset() { pending_.clear(); }

}  // namespace tavrin::kit
