// Reassembles the chunks of a multi-chunk clipboard change into its whole
// payload. At most 8 changes are reassembled at once (a ninth evicts the one
// begun earliest), and a change begun 5 seconds or more ago is dropped at
// the next call. A completed image must be one image within the clipboard
// image limits, as on the sending side. The owner serialises the calls.
//
//   TavrinSharedClipboardChunkBuffer buffer;
//   if (auto payload = buffer.addChunk(id, index, count, plaintext, representation)) ...
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "TavrinKit/clipboard/TavrinSharedClipboard.hpp"
#include "platform/concurrency/Clocks.hpp"
#include "platform/foundation/Uuid.hpp"

namespace tavrin::kit {

class TavrinSharedClipboardChunkBuffer {
 public:
  static constexpr std::int64_t maximumPendingTransferCount = 8;
  static constexpr auto pendingTransferLifetime = std::chrono::seconds(5);

  struct PendingTransfer {
    std::int64_t chunkCount = 0;
    SharedClipboardRepresentation representation;
    std::map<std::int64_t, platform::foundation::Bytes> chunks;
    std::int64_t receivedByteCount = 0;
    platform::concurrency::ContinuousInstant startedAt;
  };

  /// `clock` decides when transfers expire; the continuous clock by default.
  explicit TavrinSharedClipboardChunkBuffer(std::shared_ptr<const platform::concurrency::SleepClock> clock = nullptr);

  /// The whole payload when this chunk completes its change; no value otherwise.
  [[nodiscard]] std::optional<platform::foundation::Bytes> addChunk(const platform::foundation::UUID& changeID,
                                                                  std::int64_t chunkIndex, std::int64_t chunkCount,
                                                                  platform::foundation::ByteView payload,
                                                                  const SharedClipboardRepresentation& representation);
  void reset();
  [[nodiscard]] std::int64_t pendingTransferCount() const { return static_cast<std::int64_t>(pending_.size()); }

 private:
  [[nodiscard]] std::optional<platform::foundation::Bytes> completed(platform::foundation::Bytes payload,
                                                                     const SharedClipboardRepresentation& r) const;
  std::shared_ptr<const platform::concurrency::SleepClock> clock_;
  std::map<platform::foundation::UUID, PendingTransfer> pending_;
};

}  // namespace tavrin::kit
