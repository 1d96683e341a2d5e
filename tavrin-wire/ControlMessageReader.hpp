// Cuts control messages out of a byte stream that arrives in pieces of any
// size. A receiver appends what it reads and takes whole messages out; the
// frame parser's result is handed on unchanged, so an invalid frame stops
// the stream (nothing after it can be framed) and the reader stays invalid.
//
//   ControlMessageReader reader;
//   reader.append(chunk);
//   for (;;) {
//     auto result = reader.next();
//     if (auto* ok = result.success()) handle(std::move(ok->message));
//     else if (result.needsMoreData()) break;          // read more bytes
//     else return fail(result.invalidFrame()->reason);  // close the channel
//   }
//
// Work per byte is constant: a frame's header is checked once, and a large
// payload is copied once, from the received piece straight into the
// message's own buffer. The reader holds at most one frame plus one piece.
#pragma once

#include <cstddef>
#include <optional>

#include "tavrin-wire/ControlMessage.hpp"

namespace tavrin::wire {

class ControlMessageReader {
 public:
  ControlMessageReader() = default;

  /// Takes received bytes. Never fails; the bytes after an invalid frame are dropped.
  void append(platform::foundation::ByteView bytes);

  /// The next whole message, needMoreData when the buffered bytes hold none,
  /// or the invalid frame (also on every later call).
  [[nodiscard]] ControlMessageParseResult next();

  /// Bytes received and not yet handed out as messages.
  [[nodiscard]] std::size_t bufferedBytes() const noexcept;
  /// Whether an invalid frame has ended the stream.
  [[nodiscard]] bool isInvalid() const noexcept { return invalid_.has_value(); }

 private:
  /// Payloads from this size on are gathered in the message's own buffer.
  static constexpr std::size_t directPayloadThreshold = 64 * 1024;

  void compact();

  platform::foundation::Bytes buffer_;
  std::size_t start_ = 0;
  /// A large frame whose header has been read: its payload fills here.
  std::optional<ControlFrameHeader> pendingHeader_;
  platform::foundation::Bytes pendingPayload_;
  std::optional<ControlMessageParseResult::InvalidFrame> invalid_;
};

}  // namespace tavrin::wire
