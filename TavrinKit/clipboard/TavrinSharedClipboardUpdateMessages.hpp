// How one clipboard change travels: the sender validates the payload, cuts it
// into chunks of at most 4,096 bytes, seals each under the connection's media
// key and wraps it in a sharedClipboardUpdate control message; a payload that
// may not be sent becomes one declaration (chunk 0 of 1, nothing sealed). The
// receiver checks each message's envelope, opens its chunk, reassembles the
// change and checks the whole payload as the sender did.
//
//   auto messages = TavrinSharedClipboard::makeUpdateMessages(send, TavrinSharedClipboard::currentTimestampMs(), ctx);
//   if (auto item = receiver.receive(message, ctx)) ...   // a whole change
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "TavrinKit/clipboard/TavrinSharedClipboard.hpp"
#include "TavrinKit/clipboard/TavrinSharedClipboardChunkBuffer.hpp"
#include "TavrinKit/security/TavrinMediaSecurity.hpp"
#include "tavrin-wire/ControlMessage.hpp"

namespace tavrin::kit {

namespace TavrinSharedClipboard {

/// The pause a sender leaves between the chunk messages of one change when it
/// streams them out on its own; makeUpdateMessages itself never waits.
inline constexpr std::chrono::milliseconds automaticStreamChunkPacingDelay{12};

/// The payload's chunks: one element (the payload itself, even when empty) up
/// to 4,096 bytes, else consecutive 4,096-byte slices and the remainder.
[[nodiscard]] std::vector<platform::foundation::Bytes> chunkPayload(platform::foundation::ByteView payload);

/// The sharedClipboardUpdate messages of one change in chunk order. Only the
/// context's session key is used. Throws the cipher's or the encoder's error
/// unchanged, and then returns nothing of the change.
[[nodiscard]] std::vector<tavrin::wire::ControlMessage> makeUpdateMessages(
    const TavrinSharedClipboardLocalSend& localSend, std::int64_t sentAtMs,
    const TavrinMediaSecurityContext& mediaSecurityContext);

}  // namespace TavrinSharedClipboard

/// The receiving end of one connection's clipboard updates: each message's
/// envelope is checked before its chunk is opened with the length the envelope
/// implies, chunks are reassembled, and a whole image must be one image within
/// the clipboard limits. Refusals are absent results; nothing throws. The
/// owner serialises the calls.
class TavrinSharedClipboardReceiver {
 public:
  /// `clock` decides when a partial change expires; the continuous clock by default.
  explicit TavrinSharedClipboardReceiver(std::shared_ptr<const platform::concurrency::SleepClock> clock = nullptr);

  struct ReceivedChange {
    TavrinSharedClipboardItem item;
    TavrinSharedClipboardOrderingToken orderingToken;
    std::int64_t sentAtMs = 0;
    friend bool operator==(const ReceivedChange&, const ReceivedChange&) = default;
  };

  /// The change this message completes: with its payload, or without one for
  /// a declaration. No value for a refused message or a partial change.
  [[nodiscard]] std::optional<ReceivedChange> receive(const tavrin::wire::SharedClipboardUpdateMessage& message,
                                                      const TavrinMediaSecurityContext& mediaSecurityContext);
  /// Drops every partial change (sharing switched off, a new connection).
  void reset() { chunks_.reset(); }
  [[nodiscard]] std::int64_t pendingTransferCount() const { return chunks_.pendingTransferCount(); }

 private:
  TavrinSharedClipboardChunkBuffer chunks_;
};

}  // namespace tavrin::kit
